// The manual fallback to invite pairing: a trusted device entered by hand,
// with the shared secret both computers' records must carry.
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack, TextField } from "@mui/material";
import { useEffect, useState } from "react";
import type { PairedRemoteDevice } from "../../data/paired-device-repo";
import { showSnackbar } from "../../core/snackbar";
import { useAppStoreApi } from "../../state/context";
import { savePairedDevice } from "./actions";
import { emptyTrustedDeviceForm, formFromDevice, trustedDeviceFromForm, type TrustedDeviceForm } from "./decisions";
import { T, useLabel } from "./text";

export interface TrustedDeviceEditorProps {
  open: boolean;
  // The device being edited; none adds a new one.
  device: PairedRemoteDevice | null;
  onClose: () => void;
}

export function TrustedDeviceEditor({ open, device, onClose }: TrustedDeviceEditorProps) {
  const store = useAppStoreApi();
  const label = useLabel();
  const [form, setForm] = useState<TrustedDeviceForm>(emptyTrustedDeviceForm);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (open) setForm(device ? formFromDevice(device) : emptyTrustedDeviceForm());
  }, [open, device]);

  const set = (field: keyof TrustedDeviceForm) => (event: { target: { value: string } }) =>
    setForm((previous) => ({ ...previous, [field]: event.target.value }));
  const cancel = () => {
    setForm(emptyTrustedDeviceForm());
    onClose();
  };
  const save = async () => {
    const result = trustedDeviceFromForm(form, store.getState().pairedRemoteDeviceById, new Date());
    if (!result.ok) {
      showSnackbar(store, result.error, { mode: "error" });
      return;
    }
    setSaving(true);
    const saved = await savePairedDevice(store, result.device);
    setSaving(false);
    if (saved) {
      setForm(emptyTrustedDeviceForm());
      onClose();
    }
  };
  const receiver = form.role === "receiver";
  return (
    <Dialog open={open} onClose={cancel} fullWidth maxWidth="sm" data-dialog="trusted-device">
      <DialogTitle>{device ? <T en="Edit trusted device" /> : <T en="Add trusted device" />}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ mt: 1 }}>
          <TextField label={label("Device name")} value={form.name} onChange={set("name")} inputProps={{ "data-field": "name" }} />
          <TextField label={label("Device ID")} value={form.deviceId} onChange={set("deviceId")} inputProps={{ "data-field": "device-id" }} />
          <TextField
            select
            label={label("Role")}
            value={form.role}
            onChange={set("role")}
            SelectProps={{ native: true }}
            inputProps={{ "data-field": "role" }}
          >
            <option value="receiver">{label("Receiver device")}</option>
            <option value="sender">{label("Sender device")}</option>
          </TextField>
          <TextField
            select
            label={label("Platform")}
            value={form.platform}
            onChange={set("platform")}
            SelectProps={{ native: true }}
            inputProps={{ "data-field": "platform" }}
          >
            <option value="windows">{label("Windows")}</option>
            <option value="macos">{label("macOS")}</option>
            <option value="linux">{label("Linux")}</option>
          </TextField>
          <TextField
            label={receiver ? label("Receiver address") : label("Sender address (optional)")}
            helperText={receiver ? undefined : label("Optional for now. Only receiver targets need an address for delivery.")}
            placeholder={label("Example: 192.168.1.25:43123")}
            value={form.address}
            onChange={set("address")}
            inputProps={{ "data-field": "address" }}
          />
          <TextField
            label={label("Shared secret")}
            helperText={label("Use the same secret on both the sender and receiver device records.")}
            value={form.sharedSecret}
            onChange={set("sharedSecret")}
            inputProps={{ "data-field": "shared-secret" }}
          />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={cancel} data-action="cancel-device">
          <T en="Cancel" />
        </Button>
        <Button variant="contained" disabled={saving} onClick={() => void save()} data-action="save-device">
          <T en="Save" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
