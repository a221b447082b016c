// The style editor: create, edit or duplicate one style (a name and the
// instruction sent to the model), and delete a user style after asking.
import { useEffect, useState } from "react";
import { Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, Stack, TextField } from "@mui/material";
import { useIntl } from "react-intl";
import { messageId } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { T } from "../text";
import { closeEditor, confirmEditor, deleteEditedStyle } from "./actions";
import { canConfirm, MAX_PROMPT_LENGTH, type EditorFields } from "./decisions";

export function ToneEditor() {
  const store = useAppStoreApi();
  const intl = useIntl();
  const editor = useAppState((s) => s.toneEditor);
  const styles = useAppState((s) => s.toneById);
  const [fields, setFields] = useState<EditorFields>({ name: "", prompt: "" });
  const [saving, setSaving] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const edited = editor.toneId ? styles[editor.toneId] : undefined;
  const duplicated = editor.duplicateOfToneId ? styles[editor.duplicateOfToneId] : undefined;
  const original = editor.mode === "edit" && edited ? { name: edited.name, prompt: edited.promptTemplate } : null;
  const label = (en: string, values?: Record<string, string>) => intl.formatMessage({ id: messageId(en), defaultMessage: en }, values);

  useEffect(() => {
    if (!editor.open) return;
    if (editor.mode === "edit" && edited) setFields({ name: edited.name, prompt: edited.promptTemplate });
    else if (duplicated) setFields({ name: label("{name} (my version)", { name: duplicated.name }), prompt: duplicated.promptTemplate });
    else setFields({ name: "", prompt: "" });
    // Preset once per opening.
  }, [editor.open, editor.mode, editor.toneId, editor.duplicateOfToneId]);

  const confirm = async () => {
    setSaving(true);
    try {
      await confirmEditor(store, fields.name, fields.prompt);
    } finally {
      setSaving(false);
    }
  };
  let title = <T en="Create tone" />;
  if (editor.mode === "edit") title = <T en="Edit tone" />;
  else if (duplicated) title = <T en="Your version of {name}" values={{ name: duplicated.name }} />;
  return (
    <>
      <Dialog open={editor.open} onClose={() => closeEditor(store)} fullWidth maxWidth="sm" data-dialog="tone-editor">
        <DialogTitle>{title}</DialogTitle>
        <DialogContent>
          <DialogContentText sx={{ mb: 2 }}>
            <T en="A tone is one instruction, sent to the model along with your transcript. Write it as directions: what to keep, what to change, what to never do." />
          </DialogContentText>
          <Stack spacing={2}>
            <TextField
              label={<T en="Name" />}
              value={fields.name}
              onChange={(e) => setFields({ ...fields, name: e.target.value })}
              inputProps={{ "data-field": "tone-name" }}
            />
            <TextField
              label={<T en="Prompt" />}
              multiline
              rows={7}
              placeholder={label("Make it sound like a professional but friendly email. Use jargon and fun words.")}
              value={fields.prompt}
              onChange={(e) => setFields({ ...fields, prompt: e.target.value.slice(0, MAX_PROMPT_LENGTH) })}
              helperText={<T en="{length}/8000" values={{ length: fields.prompt.length }} />}
              inputProps={{ "data-field": "tone-prompt", maxLength: MAX_PROMPT_LENGTH }}
            />
          </Stack>
        </DialogContent>
        <DialogActions>
          {editor.mode === "edit" && edited && !edited.isSystem && (
            <Button color="error" onClick={() => setConfirmDelete(true)} data-action="delete-tone">
              <T en="Delete" />
            </Button>
          )}
          <Button onClick={() => closeEditor(store)}>
            <T en="Cancel" />
          </Button>
          <Button
            variant="contained"
            disabled={!canConfirm(editor.mode, fields, original, saving)}
            onClick={confirm}
            data-action="save-tone"
          >
            {editor.mode === "edit" ? <T en="Save changes" /> : <T en="Create" />}
          </Button>
        </DialogActions>
      </Dialog>
      <Dialog open={confirmDelete} onClose={() => setConfirmDelete(false)} data-dialog="delete-tone">
        <DialogTitle>
          <T en="Delete tone" />
        </DialogTitle>
        <DialogContent>
          <DialogContentText>
            <T en="Are you sure you want to delete this tone?" />
          </DialogContentText>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setConfirmDelete(false)}>
            <T en="Cancel" />
          </Button>
          <Button
            color="error"
            data-action="confirm-delete-tone"
            onClick={() => {
              setConfirmDelete(false);
              void deleteEditedStyle(store);
            }}
          >
            <T en="Delete" />
          </Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
