// The device and behaviour dialogs of the settings: microphone, audio, more
// settings and per-application paste bindings.
export { MicrophoneDialog } from "./MicrophoneDialog";
export { AudioDialog } from "./AudioDialog";
export { MoreSettingsDialog } from "./MoreSettingsDialog";
export { AppKeybindingsDialog } from "./AppKeybindingsDialog";
