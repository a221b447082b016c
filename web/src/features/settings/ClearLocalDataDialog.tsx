// "Clear local data": the user types the confirmation phrase, the native
// side empties the records in one transaction, and the page reloads so that
// nothing of the old state stays in memory.
import { useState } from "react";
import { Alert, AlertTitle, Button, Dialog, DialogActions, DialogContent, DialogTitle, TextField, Typography } from "@mui/material";
import { invoke } from "../../bridge";
import { Message, formatMessage } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { closeDialog } from "../../state/dialogs";
import { CLEAR_PHRASE, isClearPhrase } from "./decisions";

const M = {
  title: { id: "clear_local_data", defaultMessage: "Clear local data" },
  warningTitle: { id: "this_action_permanently_removes_local_data", defaultMessage: "This action permanently removes local data" },
  warning: {
    id: "this_will_delete_all_preferences_vocabulary_entries_and_save",
    defaultMessage: "This will delete all preferences, vocabulary entries, and saved transcriptions from this device. The action cannot be undone.",
  },
  confirm: { id: "to_confirm_type_phrase_below_and_click_clear_local_data", defaultMessage: "To confirm, type {phrase} below and click Clear local data." },
  field: { id: "confirmation_phrase", defaultMessage: "Confirmation phrase" },
  clearing: { id: "clearing", defaultMessage: "Clearing..." },
  cancel: { id: "cancel", defaultMessage: "Cancel" },
  failed: { id: "failed_to_clear_local_data", defaultMessage: "Failed to clear local data." },
};

export function ClearLocalDataDialog({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.clearLocalDataDialogOpen);
  const [phrase, setPhrase] = useState("");
  const [clearing, setClearing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const cancel = () => {
    if (clearing) return;
    setPhrase("");
    setError(null);
    closeDialog(store, "clearLocalDataDialogOpen");
  };
  const clear = async () => {
    setClearing(true);
    setError(null);
    try {
      await invoke("clear_local_data");
    } catch (failure) {
      console.error("Failed to clear local data", failure);
      setError(failure instanceof Error ? failure.message : formatMessage(M.failed));
      setClearing(false);
      return;
    }
    closeDialog(store, "clearLocalDataDialogOpen");
    reload();
  };

  return (
    <Dialog open={open} onClose={cancel} id="clear-local-data-dialog" fullWidth maxWidth="sm">
      <DialogTitle>
        <Message {...M.title} />
      </DialogTitle>
      <DialogContent>
        <Alert severity="warning" sx={{ mb: 2 }}>
          <AlertTitle>
            <Message {...M.warningTitle} />
          </AlertTitle>
          <Message {...M.warning} />
        </Alert>
        <Typography variant="body2" sx={{ mb: 1 }}>
          <Message {...M.confirm} values={{ phrase: <b>{CLEAR_PHRASE}</b> as unknown as string }} />
        </Typography>
        <TextField
          autoFocus
          fullWidth
          size="small"
          label={formatMessage(M.field)}
          placeholder={CLEAR_PHRASE}
          value={phrase}
          onChange={(event) => setPhrase(event.target.value)}
          slotProps={{
            htmlInput: {
              id: "clear-confirmation",
              autoComplete: "off",
              autoCapitalize: "off",
              autoCorrect: "off",
              spellCheck: false,
            },
          }}
        />
        {error && (
          <Alert severity="error" sx={{ mt: 2 }} id="clear-local-data-error">
            {error}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={cancel} disabled={clearing}>
          <Message {...M.cancel} />
        </Button>
        <Button id="clear-local-data-confirm" color="error" variant="contained" disabled={!isClearPhrase(phrase) || clearing} onClick={() => void clear()}>
          <Message {...(clearing ? M.clearing : M.title)} />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
