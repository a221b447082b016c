// "Audio": the interaction chime on the user record and the volume the
// system is dimmed to while dictating, on the preferences. The slider keeps
// its own position while dragging (the store only takes a saved value) and
// saves every step; once the saves land it shows the stored value, so a
// failed save puts it back.
import { useEffect, useRef, useState } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  Slider,
  Stack,
  Switch,
  Typography,
} from "@mui/material";
import { saveInteractionChime } from "../../state/writers";
import { updatePreferences } from "../../state/user-sync";
import { LOCAL_USER_ID } from "../../data/user";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { closeDialog } from "../../state/dialogs";
import type { AppStore } from "../../state/store";
import { DIM_STEP, clampDim, dimPercentLabel } from "./decisions";
import { say } from "./messages";

export function saveAudioDim(store: AppStore, value: number) {
  const dim = clampDim(value);
  return updatePreferences(store, (prefs) => void (prefs.dictationAudioDim = dim), say("saveDimFailed"));
}

const storedDim = (store: AppStore) => clampDim(store.getState().userPrefs?.dictationAudioDim ?? 1);

export function AudioDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.audioDialogOpen);
  const chime = useAppState((s) => s.userById[LOCAL_USER_ID]?.playInteractionChime ?? true);
  const savedDim = useAppState((s) => clampDim(s.userPrefs?.dictationAudioDim ?? 1));
  const [dim, setDim] = useState(savedDim);
  // Saves still running: until the last one lands, the slider shows where
  // the user left it, not an older saved step.
  const pending = useRef(0);
  useEffect(() => {
    if (pending.current === 0) setDim(savedDim);
  }, [savedDim, open]);

  const changeDim = (value: number) => {
    setDim(value);
    pending.current += 1;
    saveAudioDim(store, value)
      .catch(() => undefined)
      .finally(() => {
        pending.current -= 1;
        if (pending.current === 0) setDim(storedDim(store));
      });
  };
  const close = () => closeDialog(store, "audioDialogOpen");

  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="sm" data-dialog="audio">
      <DialogTitle><Message id="audio" defaultMessage="Audio" /></DialogTitle>
      <DialogContent>
        <Stack spacing={3} sx={{ pt: 1 }}>
          <Stack>
            <FormControlLabel
              control={<Switch checked={chime} data-field="interaction-chime"
                onChange={(e) => void saveInteractionChime(store, e.target.checked).catch(() => undefined)} />}
              label={<Message id="interaction_chime" defaultMessage="Interaction chime" />}
            />
            <Typography variant="body2" color="text.secondary">
              <Message id="play_a_sound_when_you_start_or_stop_recording" defaultMessage="Play a sound when you start or stop recording." />
            </Typography>
          </Stack>
          <Stack spacing={1}>
            <Typography variant="subtitle1">
              <Message id="dim_audio_while_dictating" defaultMessage="Dim audio while dictating" />
            </Typography>
            <Typography variant="body2" color="text.secondary">
              <Message id="lower_system_volume_while_recording_then_restore_it_when_don"
                defaultMessage="Lower system volume while recording, then restore it when done." />
            </Typography>
            <Stack direction="row" spacing={2} alignItems="center">
              <Slider
                min={0}
                max={1}
                step={DIM_STEP}
                value={dim}
                data-field="audio-dim"
                aria-label={say("dimLevel")}
                valueLabelDisplay="auto"
                valueLabelFormat={dimPercentLabel}
                getAriaValueText={dimPercentLabel}
                onChange={(_, value) => changeDim(Array.isArray(value) ? value[0] : value)}
              />
              <Typography sx={{ minWidth: 48, textAlign: "right" }} data-role="dim-label">{dimPercentLabel(dim)}</Typography>
            </Stack>
          </Stack>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close}><Message id="close" defaultMessage="Close" /></Button>
      </DialogActions>
    </Dialog>
  );
}
