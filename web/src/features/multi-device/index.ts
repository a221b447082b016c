// The multi-device feature: the dialog, the header chips and the history
// row's "Send to" button.
export { MultiDeviceDialog } from "./MultiDeviceDialog";
export { MultiDeviceStatusChips } from "./StatusChips";
export { SendToButton } from "./SendToButton";
export { encodeInvite, parseInvite, type PairingInvite } from "./invite";
