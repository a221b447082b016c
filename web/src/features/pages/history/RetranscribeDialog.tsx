// The re-transcription dialog: a style and a dictation language, then the
// stored recording goes through the engines again.
import { useEffect, useState } from "react";
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, MenuItem, Stack, TextField } from "@mui/material";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { DICTATION_LANGUAGES } from "../../postprocess";
import { styleById, visibleStyleIds } from "../../styles/catalogue";
import { T } from "../text";
import { closeRetranscribe, retranscribeDefaults, runRetranscription } from "./actions";

export function RetranscribeDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.transcriptions.retranscribeDialogOpen);
  const id = useAppState((s) => s.transcriptions.retranscribeDialogTranscriptionId);
  const styles = useAppState((s) => s.toneById);
  const ids = visibleStyleIds(store.getState());
  const [toneId, setToneId] = useState("");
  const [language, setLanguage] = useState("auto");
  // Preset each time it opens, from the settings in force then.
  useEffect(() => {
    if (!open) return;
    const state = store.getState();
    const defaults = retranscribeDefaults(state, visibleStyleIds(state), DICTATION_LANGUAGES.map(([code]) => code));
    setToneId(defaults.toneId);
    setLanguage(defaults.language);
  }, [open, store]);
  const transcribe = () => {
    closeRetranscribe(store);
    if (id) void runRetranscription(store, id, toneId || null, language);
  };
  return (
    <Dialog open={open} onClose={() => closeRetranscribe(store)} data-dialog="retranscribe">
      <DialogTitle>
        <T en="Retranscribe" />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ mt: 1, minWidth: 320 }}>
          <TextField select label={<T en="Tone" />} value={toneId} onChange={(e) => setToneId(e.target.value)}>
            {ids.map((styleId) => (
              <MenuItem key={styleId} value={styleId}>
                {styleById({ ...store.getState(), toneById: styles }, styleId)?.name ?? styleId}
              </MenuItem>
            ))}
          </TextField>
          <TextField select label={<T en="Language" />} value={language} onChange={(e) => setLanguage(e.target.value)}>
            {DICTATION_LANGUAGES.map(([code, name]) => (
              <MenuItem key={code} value={code}>
                {name}
              </MenuItem>
            ))}
          </TextField>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={() => closeRetranscribe(store)}>
          <T en="Cancel" />
        </Button>
        <Button variant="contained" onClick={transcribe} data-action="transcribe">
          <T en="Transcribe" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
