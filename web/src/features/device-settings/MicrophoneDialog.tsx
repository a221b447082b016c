// "Microphone settings": the preferred microphone, saved on "Save changes",
// and the microphone test for the device chosen in the dialog (saved or
// not). Opening the dialog starts again from the saved choice.
import { useEffect, useState } from "react";
import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";
import { savePreferredMicrophone } from "../../state/writers";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { closeDialog } from "../../state/dialogs";
import { microphoneFromValue } from "./decisions";
import { say } from "./messages";
import { MicrophoneSelect } from "./MicrophoneSelect";
import { MicrophoneTestPanel } from "./MicrophoneTestPanel";

type Notice = { severity: "success" | "error"; text: string } | null;

export function MicrophoneDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.microphoneDialogOpen);
  const saved = useAppState((s) => s.userPrefs?.preferredMicrophone ?? null);
  const [choice, setChoice] = useState<string | null>(saved);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);

  useEffect(() => {
    if (!open) return;
    setChoice(store.getState().userPrefs?.preferredMicrophone ?? null);
    setNotice(null);
  }, [open, store]);

  const save = async () => {
    setSaving(true);
    setNotice(null);
    try {
      await savePreferredMicrophone(store, choice);
      setNotice({ severity: "success", text: say("preferenceSaved") });
    } catch {
      setNotice({ severity: "error", text: say("saveMicrophoneFailed") });
    } finally {
      setSaving(false);
    }
  };
  const close = () => closeDialog(store, "microphoneDialogOpen");

  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="sm" data-dialog="microphone">
      <DialogTitle>
        <Message id="microphone_settings" defaultMessage="Microphone settings" />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={3} sx={{ pt: 1 }}>
          <Stack spacing={1}>
            <Typography variant="subtitle1">
              <Message id="preferred_microphone" defaultMessage="Preferred microphone" />
            </Typography>
            <Typography variant="body2" color="text.secondary">
              <Message id="choose_which_microphone_razuva_should_use_when_recording_aut"
                defaultMessage="Choose which microphone Lorvo should use when recording. Automatic picks the best available device each time." />
            </Typography>
            <MicrophoneSelect value={choice} onChange={(value) => {
              setChoice(microphoneFromValue(value));
              setNotice(null);
            }} />
            <Stack direction="row" justifyContent="flex-end">
              <Button variant="contained" disabled={saving || choice === saved} onClick={() => void save()}
                data-action="save-microphone">
                <Message id="save_changes" defaultMessage="Save changes" />
              </Button>
            </Stack>
            {notice && <Alert severity={notice.severity}>{notice.text}</Alert>}
          </Stack>
          <Stack spacing={1}>
            <Typography variant="subtitle1">
              <Message id="test_your_microphone" defaultMessage="Test your microphone" />
            </Typography>
            <Typography variant="body2" color="text.secondary">
              <Message id="start_a_short_test_to_see_live_audio_levels_and_play_back_wh"
                defaultMessage="Start a short test to see live audio levels and play back what was recorded." />
            </Typography>
            <MicrophoneTestPanel microphone={choice} active={open} />
          </Stack>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close}><Message id="close" defaultMessage="Close" /></Button>
      </DialogActions>
    </Dialog>
  );
}
