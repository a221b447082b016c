// "My profile": the user's name, saved trimmed. A failed save keeps the
// dialog open with what was typed; the data layer shows the notice.
import { useEffect, useState } from "react";
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, TextField } from "@mui/material";
import { Message, formatMessage } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { LOCAL_USER_ID } from "../../data/user";
import { updateUser } from "../../state/user-sync";
import { closeDialog } from "../../state/dialogs";
import { canSaveProfileName } from "./decisions";

const M = {
  title: { id: "my_profile", defaultMessage: "My profile" },
  username: { id: "username", defaultMessage: "Username" },
  usernameNote: { id: "used_to_sign_things_like_emails_and_stuff", defaultMessage: "Used to sign things like emails and stuff" },
  failed: { id: "failed_to_save_username_please_try_again", defaultMessage: "Failed to save username. Please try again." },
  save: { id: "save", defaultMessage: "Save" },
  cancel: { id: "cancel", defaultMessage: "Cancel" },
};

export function ProfileDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.profileDialogOpen);
  const current = useAppState((s) => s.userById[LOCAL_USER_ID]?.name ?? null);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);

  // Each opening starts from the stored name.
  useEffect(() => {
    if (open) setDraft(store.getState().userById[LOCAL_USER_ID]?.name ?? "");
  }, [open, store]);

  const close = () => closeDialog(store, "profileDialogOpen");
  const save = async () => {
    const name = draft.trim();
    setSaving(true);
    try {
      await updateUser(store, (user) => void (user.name = name), formatMessage(M.failed));
      close();
    } catch (error) {
      console.error("Failed to save username", error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={open} onClose={close} id="profile-dialog" fullWidth maxWidth="xs">
      <DialogTitle>
        <Message {...M.title} />
      </DialogTitle>
      <DialogContent>
        <TextField
          fullWidth
          margin="dense"
          label={formatMessage(M.username)}
          helperText={formatMessage(M.usernameNote)}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          slotProps={{ htmlInput: { id: "profile-username" } }}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={close}>
          <Message {...M.cancel} />
        </Button>
        <Button id="profile-save" variant="contained" disabled={!canSaveProfileName(draft, current, saving)} onClick={() => void save()}>
          <Message {...M.save} />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
