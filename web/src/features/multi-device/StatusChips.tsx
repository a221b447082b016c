// The header's multi-device chips: "Sender" while dictation goes to a paired
// receiver, "Receiver" while this computer listens for paired senders.
// Clicking either opens the multi-device dialog.
import { Chip, Stack, Tooltip } from "@mui/material";
import { useAppState, useAppStoreApi } from "../../state/context";
import { openDialog } from "../../state/dialogs";
import { statusChips } from "./decisions";
import { T, useLabel } from "./text";

export function MultiDeviceStatusChips() {
  const store = useAppStoreApi();
  const label = useLabel();
  const prefs = useAppState((s) => s.userPrefs);
  const devices = useAppState((s) => s.pairedRemoteDeviceById);
  const status = useAppState((s) => s.remoteReceiverStatus);
  const chips = statusChips(prefs, devices, status);
  if (chips.length === 0) return null;
  const open = () => openDialog(store, "multiDeviceDialogOpen");
  return (
    <Stack direction="row" spacing={1} alignItems="center" data-role="multi-device-chips">
      {chips.map((chip) =>
        chip.kind === "sender" ? (
          <Tooltip key="sender" title={label("Sending to {name}", { name: chip.name })}>
            <Chip size="small" color="primary" variant="outlined" data-chip="sender" onClick={open} label={<T en="Sender" />} />
          </Tooltip>
        ) : (
          <Tooltip key="receiver" title={label("Receiver is listening for remote transcripts")}>
            <Chip size="small" color="success" variant="outlined" data-chip="receiver" onClick={open} label={<T en="Receiver" />} />
          </Tooltip>
        ),
      )}
    </Stack>
  );
}
