// The multi-device dialog: this computer as receiver (switch, port, start at
// launch, status and invite), as sender (switch, target, transport test),
// and the list of trusted devices with their manual editor. Opening it reads
// the paired devices again; while open it reads the receiver's status every
// two seconds.
import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Divider,
  FormControlLabel,
  Paper,
  Stack,
  Switch,
  TextField,
  Typography,
} from "@mui/material";
import { useEffect, useState, type ReactNode } from "react";
import { closeDialog } from "../../state/dialogs";
import { startVisiblePeriodicTask } from "../../core/periodic";
import { showError, showSnackbar } from "../../core/snackbar";
import type { PairedRemoteDevice } from "../../data/paired-device-repo";
import type { RemoteReceiverStatus } from "../../data/remote-receiver-repo";
import { useAppState, useAppStoreApi } from "../../state/context";
import { text } from "../dictation/text";
import { writeClipboard } from "../pages/history/actions";
import {
  applyReceiverPort,
  chooseTarget,
  copyInvite,
  deletePairedDevice,
  loadPairedDevices,
  refreshReceiverStatus,
  sendTransportTest,
  setReceiverAutoStart,
  setReceiverRunning,
  setSenderEnabled,
} from "./actions";
import { currentTarget, listDevices, listReceivers, portFieldText } from "./decisions";
import { ImportInviteDialog } from "./ImportInviteDialog";
import { TrustedDeviceEditor } from "./TrustedDeviceEditor";
import { T, useLabel } from "./text";
import { formatMessage } from "../../i18n";

// The port before the receiver has one.
const portText = (port: number | null | undefined) =>
  port == null ? formatMessage({ id: "port_unknown", defaultMessage: "unknown" }) : String(port);

export const STATUS_POLL_MS = 2000;

// A delivery time in the local date and time; text that is no time is shown
// as it came.
function localTime(at: string): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? at : time.toLocaleString();
}

function Section({ title, children, role }: { title: ReactNode; children: ReactNode; role: string }) {
  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-section={role}>
      <Typography variant="subtitle1" sx={{ mb: 1 }}>
        {title}
      </Typography>
      {children}
    </Paper>
  );
}

function Line({ children, role }: { children: ReactNode; role?: string }) {
  return (
    <Typography variant="body2" color="text.secondary" data-line={role}>
      {children}
    </Typography>
  );
}

function StatusLines({ status }: { status: RemoteReceiverStatus }) {
  const address = status.listenAddress ?? "0.0.0.0";
  const port = portText(status.port);
  return (
    <Box sx={{ mt: 1 }} data-role="receiver-status">
      {status.deviceId && (
        <Line role="device-id">
          <T en="Device ID: {deviceId}" values={{ deviceId: status.deviceId }} />
        </Line>
      )}
      {status.enabled && (
        <Line role="connect-address">
          <T en="Connect address: {address}:{port}" values={{ address, port }} />
        </Line>
      )}
      {status.lastSenderDeviceId && (
        <Line role="last-sender">
          <T en="Last sender: {senderId}" values={{ senderId: status.lastSenderDeviceId }} />
        </Line>
      )}
      {status.lastDeliveryStatus && (
        <Line role="last-delivery">
          {status.lastDeliveryAt ? (
            <T
              en="Last delivery: {status} at {timestamp}"
              values={{ status: status.lastDeliveryStatus, timestamp: localTime(status.lastDeliveryAt) }}
            />
          ) : (
            <T en="Last delivery: {status}" values={{ status: status.lastDeliveryStatus }} />
          )}
        </Line>
      )}
      {status.lastError && (
        <Line role="last-error">
          <T en="Last error: {message}" values={{ message: status.lastError }} />
        </Line>
      )}
    </Box>
  );
}

// Runs one action of a group at a time and tells the view while it runs.
function useBusy(): [boolean, (run: () => Promise<unknown>) => void] {
  const [busy, setBusy] = useState(false);
  const start = (run: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    void run().finally(() => setBusy(false));
  };
  return [busy, start];
}

function ReceiverSection({ onImport }: { onImport: () => void }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const status = useAppState((s) => s.remoteReceiverStatus);
  const savedPort = useAppState((s) => s.userPrefs?.remoteReceiverPort ?? null);
  const autoStart = useAppState((s) => s.userPrefs?.remoteReceiverAutoStart ?? false);
  const [field, setField] = useState(portFieldText(savedPort));
  const [switching, runSwitch] = useBusy();
  const [applying, runApply] = useBusy();
  useEffect(() => setField(portFieldText(savedPort)), [savedPort]);
  const running = Boolean(status?.enabled);
  const address = status?.listenAddress ?? "0.0.0.0";
  const port = portText(status?.port);
  return (
    <Section title={<T en="Receive transcript from another device" />} role="receiver">
      <FormControlLabel data-switch="receiver"
        control={
          <Switch
            checked={running}
            disabled={switching}
            onChange={(event) => runSwitch(() => setReceiverRunning(store, event.target.checked))}
          />
        }
        label={<T en="Receive transcript from another device" />}
      />
      <Line role="receiver-state">
        {running ? (
          <T en="Listening on {address}:{port}. Invite code is ready." values={{ address, port }} />
        ) : (
          <T en="Enable receiver mode so paired senders can deliver final transcript text locally." />
        )}
      </Line>
      {running && (
        <Stack spacing={1} sx={{ mt: 2 }}>
          <Stack direction="row" spacing={1} alignItems="flex-start">
            <TextField
              size="small"
              label={label("Receiver port")}
              placeholder={label("Auto")}
              value={field}
              onChange={(event) => setField(event.target.value)}
              helperText={label(
                "Leave blank to auto-assign a port, or set a fixed port and apply it immediately. If the receiver is running, Lorvo will restart it for you.",
              )}
              inputProps={{ "data-field": "receiver-port" }}
            />
            <Button
              variant="outlined"
              disabled={applying || field.trim() === portFieldText(savedPort)}
              onClick={() => runApply(() => applyReceiverPort(store, field))}
              data-action="apply-port"
            >
              <T en="Apply" />
            </Button>
          </Stack>
          <FormControlLabel data-switch="auto-start"
            control={
              <Switch
                checked={autoStart}
                onChange={(event) => void setReceiverAutoStart(store, event.target.checked)}
              />
            }
            label={<T en="Start receiver automatically" />}
          />
          <Line>
            <T id="when_enabled_razuva_will_start_the_multi_device_receiver_aut" en="When enabled, Lorvo will start the multi-device receiver automatically on launch using the saved receiver port." />
          </Line>
        </Stack>
      )}
      {status && <StatusLines status={status} />}
      <Line>
        <T en="Use Copy invite on the receiver machine, then Import invite on the sender machine. Manual trusted-device entry still works as a fallback." />
      </Line>
      <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
        <Button variant="outlined" disabled={!running} onClick={() => void copyInvite(store)} data-action="copy-invite">
          <T en="Copy invite" />
        </Button>
        <Button variant="outlined" onClick={onImport} data-action="import-invite">
          <T en="Import invite" />
        </Button>
      </Stack>
    </Section>
  );
}

function SenderSection() {
  const store = useAppStoreApi();
  const label = useLabel();
  const prefs = useAppState((s) => s.userPrefs);
  const devices = useAppState((s) => s.pairedRemoteDeviceById);
  const [testing, runTest] = useBusy();
  const receivers = listReceivers(devices);
  const target = currentTarget(prefs, devices);
  const on = Boolean(prefs?.remoteOutputEnabled);
  return (
    <Section title={<T en="Send transcript to another device" />} role="sender">
      <FormControlLabel data-switch="sender"
        control={
          <Switch
            checked={on}
            onChange={(event) => void setSenderEnabled(store, event.target.checked)}
          />
        }
        label={<T en="Send transcript to another device" />}
      />
      <Line role="sender-state">
        {receivers.length > 0 ? (
          <T en="Route finalized dictation to a paired desktop instead of inserting locally." />
        ) : (
          <T en="No paired multi-device targets yet. Pair a receiver before enabling cross-device output." />
        )}
      </Line>
      {on && (
        <Stack spacing={1} sx={{ mt: 2 }}>
          <Typography variant="subtitle2">
            <T en="Active receiver" />
          </Typography>
          <Line>
            <T en="Choose which paired desktop should receive finalized dictation when sender mode is enabled." />
          </Line>
          <TextField
            select
            size="small"
            value={target?.id ?? ""}
            onChange={(event) => {
              if (event.target.value) void chooseTarget(store, event.target.value);
            }}
            SelectProps={{ native: true }}
            inputProps={{ "data-field": "target", "aria-label": label("Active receiver") }}
          >
            <option value="" disabled>
              {label("Select a paired receiver")}
            </option>
            {receivers.map((device) => (
              <option key={device.id} value={device.id}>
                {device.name}
              </option>
            ))}
          </TextField>
          {target && (
            <Box data-role="active-receiver">
              <Line>
                <T en="Active receiver: {name}" values={{ name: target.name }} />
              </Line>
              {target.lastKnownAddress && (
                <Line>
                  <T en="Receiver address: {address}" values={{ address: target.lastKnownAddress }} />
                </Line>
              )}
              <Line>
                <T en="Receiver device ID: {deviceId}" values={{ deviceId: target.id }} />
              </Line>
            </Box>
          )}
          <Typography variant="subtitle2">
            <T en="Transport test" />
          </Typography>
          <Line>
            <T en="Send a fixed test message to the active receiver to verify transport without using dictation." />
          </Line>
          <Box>
            <Button
              variant="outlined"
              disabled={!target || testing}
              onClick={() => runTest(() => sendTransportTest(store))}
              data-action="send-test"
            >
              <T en="Send test" />
            </Button>
          </Box>
        </Stack>
      )}
    </Section>
  );
}

function DeviceRow({ device, onEdit }: { device: PairedRemoteDevice; onEdit: () => void }) {
  const store = useAppStoreApi();
  const copy = (value: string, done: string) =>
    writeClipboard(value).then(
      () => showSnackbar(store, text(done), { mode: "success" }),
      (error) => showError(store, error),
    );
  return (
    <Box sx={{ py: 1 }} data-device-id={device.id}>
      <Typography variant="body1">{device.name}</Typography>
      <Line>
        <T en="Device ID: {deviceId}" values={{ deviceId: device.id }} />
      </Line>
      {device.lastKnownAddress && (
        <Line>
          <T en="Address: {address}" values={{ address: device.lastKnownAddress }} />
        </Line>
      )}
      <Line>
        <T en="Role: {role} • Platform: {platform}" values={{ role: device.role, platform: device.platform }} />
      </Line>
      <Stack direction="row" spacing={1} sx={{ mt: 0.5 }} flexWrap="wrap">
        <Button size="small" onClick={() => void copy(device.id, "Device ID copied")} data-action="copy-id">
          <T en="Copy ID" />
        </Button>
        {device.lastKnownAddress && (
          <Button
            size="small"
            onClick={() => void copy(device.lastKnownAddress ?? "", "Receiver address copied")}
            data-action="copy-address"
          >
            <T en="Copy address" />
          </Button>
        )}
        <Button size="small" onClick={() => void copy(device.sharedSecret, "Shared secret copied")} data-action="copy-secret">
          <T en="Copy secret" />
        </Button>
        <Button size="small" onClick={onEdit} data-action="edit-device">
          <T en="Edit" />
        </Button>
        <Button size="small" color="error" onClick={() => void deletePairedDevice(store, device.id)} data-action="delete-device">
          <T en="Delete" />
        </Button>
      </Stack>
    </Box>
  );
}

function TrustedDevicesSection() {
  const devices = useAppState((s) => s.pairedRemoteDeviceById);
  const [editor, setEditor] = useState<{ open: boolean; device: PairedRemoteDevice | null }>({ open: false, device: null });
  const list = listDevices(devices);
  return (
    <Section title={<T en="Trusted devices" />} role="trusted">
      <Line>
        <T en="Add a trusted device manually while invite pairing is available as the preferred path. Sender machines add receivers; receiver machines add senders." />
      </Line>
      <Button sx={{ mt: 1 }} variant="outlined" onClick={() => setEditor({ open: true, device: null })} data-action="add-device">
        <T en="Add device" />
      </Button>
      {list.map((device, index) => (
        <Box key={device.id}>
          {index > 0 && <Divider />}
          <DeviceRow device={device} onEdit={() => setEditor({ open: true, device })} />
        </Box>
      ))}
      <TrustedDeviceEditor open={editor.open} device={editor.device} onClose={() => setEditor({ open: false, device: null })} />
    </Section>
  );
}

export function MultiDeviceDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.multiDeviceDialogOpen);
  const [importing, setImporting] = useState(false);
  useEffect(() => {
    if (!open) return;
    void loadPairedDevices(store);
    // Only while the window shows the dialog: closed to the tray, it reads nothing.
    return startVisiblePeriodicTask(() => refreshReceiverStatus(store, true), STATUS_POLL_MS);
  }, [open, store]);
  const close = () => closeDialog(store, "multiDeviceDialogOpen");
  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="md" data-dialog="multi-device">
      <DialogTitle>
        <T en="Multi-device" />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <ReceiverSection onImport={() => setImporting(true)} />
          <SenderSection />
          <TrustedDevicesSection />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close} data-action="close">
          <T en="Close" />
        </Button>
      </DialogActions>
      <ImportInviteDialog open={importing} onClose={() => setImporting(false)} />
    </Dialog>
  );
}
