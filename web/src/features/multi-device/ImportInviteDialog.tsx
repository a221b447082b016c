// Pasting a receiver's invite on the sender: pairs with it, trusts both
// sides and makes the receiver the target.
import { Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, TextField } from "@mui/material";
import { useState } from "react";
import { showError, showSnackbar } from "../../core/snackbar";
import { useAppStoreApi } from "../../state/context";
import { text } from "../dictation/text";
import { pairWithInvite } from "./actions";
import { T, useLabel } from "./text";

export function ImportInviteDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const [invite, setInvite] = useState("");
  const [pairing, setPairing] = useState(false);
  const pair = async () => {
    if (pairing) return;
    setPairing(true);
    try {
      const device = await pairWithInvite(store, invite);
      showSnackbar(store, text("Paired with {name}.", { name: device.name }), { mode: "success" });
      setInvite("");
      onClose();
    } catch (error) {
      showError(store, error);
    } finally {
      setPairing(false);
    }
  };
  return (
    <Dialog open={open} onClose={onClose} fullWidth maxWidth="sm" data-dialog="import-invite">
      <DialogTitle>
        <T en="Import pairing invite" />
      </DialogTitle>
      <DialogContent>
        <DialogContentText>
          <T id="paste_the_invite_copied_from_the_receiver_machine_razuva_wil" en="Paste the invite copied from the receiver machine. Lorvo will trust both devices automatically." />
        </DialogContentText>
        <TextField
          fullWidth
          multiline
          minRows={3}
          sx={{ mt: 2 }}
          label={label("Pairing invite")}
          value={invite}
          onChange={(event) => setInvite(event.target.value)}
          inputProps={{ "data-field": "invite" }}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} data-action="cancel-import">
          <T en="Cancel" />
        </Button>
        <Button variant="contained" disabled={pairing || !invite.trim()} onClick={() => void pair()} data-action="pair">
          <T en="Pair" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
