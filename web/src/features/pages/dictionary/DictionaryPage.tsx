// The dictionary page: spellings (glossary words) and replacements (what
// you say → what lands), each editable in place, with an add dialog that
// takes several spellings at once, one per line.
import { useEffect, useState } from "react";
import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  IconButton,
  Stack,
  Switch,
  TextField,
  Typography,
} from "@mui/material";
import { DeleteIcon } from "../../../core/icons";
import { useIntl } from "react-intl";
import { messageId } from "../../../i18n";
import { loadDictionary } from "../../../state/initial-load";
import type { Term } from "../../../data/term-repo";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { T } from "../text";
import { addTerms, draftTerms, editToSave, removeTerm, saveTermEdit, splitTerms, type TermDraft } from "./terms";

function useLabel() {
  const intl = useIntl();
  return (en: string, values?: Record<string, string>) => intl.formatMessage({ id: messageId(en), defaultMessage: en }, values);
}

function TermRow({ term }: { term: Term }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const [source, setSource] = useState(term.sourceValue);
  const [destination, setDestination] = useState(term.destinationValue);
  useEffect(() => {
    setSource(term.sourceValue);
    setDestination(term.destinationValue);
  }, [term.sourceValue, term.destinationValue]);
  const leave = async () => {
    const next = editToSave(term, source, destination);
    if (!next) return;
    if (!(await saveTermEdit(store, next))) {
      setSource(term.sourceValue);
      setDestination(term.destinationValue);
    }
  };
  return (
    <Stack direction="row" spacing={1} alignItems="center" data-term-id={term.id} sx={{ mb: 1 }}>
      <TextField
        size="small"
        label={<T en="What you say" />}
        placeholder={label("Word or name")}
        value={source}
        error={source.trim() === ""}
        onChange={(e) => setSource(e.target.value)}
        onBlur={leave}
        inputProps={{ "data-field": "source" }}
      />
      {term.isReplacement && (
        <TextField
          size="small"
          label={<T en="What lands in the app" />}
          value={destination}
          error={destination.trim() === ""}
          onChange={(e) => setDestination(e.target.value)}
          onBlur={leave}
          inputProps={{ "data-field": "destination" }}
        />
      )}
      <IconButton
        aria-label={label("Delete vocabulary entry {term}", { term: term.sourceValue })}
        data-action="delete-term"
        onClick={() => removeTerm(store, term.id)}
      >
        <DeleteIcon />
      </IconButton>
    </Stack>
  );
}

function AddDialog({ open, replacement, onClose }: { open: boolean; replacement: boolean; onClose: () => void }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const [draft, setDraft] = useState<TermDraft>({ isReplacement: replacement, source: "", destination: "", spellings: "" });
  useEffect(() => {
    if (open) setDraft({ isReplacement: replacement, source: "", destination: "", spellings: "" });
  }, [open, replacement]);
  const terms = draftTerms(draft);
  const add = () => {
    onClose();
    void addTerms(store, terms);
  };
  return (
    <Dialog open={open} onClose={onClose} data-dialog="add-term" fullWidth maxWidth="sm">
      <DialogTitle>{draft.isReplacement ? <T en="Add a replacement" /> : <T en="Add a spelling" />}</DialogTitle>
      <DialogContent>
        <FormControlLabel
          control={
            <Switch
              checked={draft.isReplacement}
              onChange={(e) => setDraft({ ...draft, isReplacement: e.target.checked })}
              inputProps={{ "data-field": "replacement" } as object}
            />
          }
          label={<T en="Replacement" />}
        />
        <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
          {draft.isReplacement ? (
            <T en="Say the first word and the second one is what lands." />
          ) : (
            <T en="A word kept exactly as you write it here, every time you say it." />
          )}
        </Typography>
        {draft.isReplacement ? (
          <Stack spacing={2}>
            <TextField
              label={<T en="What you say" />}
              value={draft.source}
              onChange={(e) => setDraft({ ...draft, source: e.target.value })}
              inputProps={{ "data-field": "new-source" }}
            />
            <TextField
              label={<T en="Replace with" />}
              placeholder={label("What lands in the app")}
              value={draft.destination}
              onChange={(e) => setDraft({ ...draft, destination: e.target.value })}
              inputProps={{ "data-field": "new-destination" }}
            />
          </Stack>
        ) : (
          <TextField
            multiline
            minRows={3}
            fullWidth
            label={<T en="A name, a product, a piece of jargon" />}
            helperText={<T en="Add several at once by putting each on a new line." />}
            value={draft.spellings}
            onChange={(e) => setDraft({ ...draft, spellings: e.target.value })}
            inputProps={{ "data-field": "new-spellings" }}
          />
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>
          <T en="Cancel" />
        </Button>
        <Button variant="contained" disabled={terms.length === 0} onClick={add} data-action="add-terms">
          {!draft.isReplacement && terms.length > 1 ? <T en="Add ({count})" values={{ count: terms.length }} /> : <T en="Add" />}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function Section(props: { title: string; text: string; empty: string; button: string; terms: Term[]; onAdd: () => void; id: string }) {
  return (
    <Box sx={{ mb: 4 }} data-section={props.id}>
      <Stack direction="row" alignItems="center">
        <Typography variant="h6" sx={{ flex: 1 }}>
          <T en={props.title} />
        </Typography>
        <Button onClick={props.onAdd} data-action={`add-${props.id}`}>
          <T en={props.button} />
        </Button>
      </Stack>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        <T en={props.text} />
      </Typography>
      {props.terms.length === 0 ? (
        <Typography color="text.secondary" data-role="empty">
          <T en={props.empty} />
        </Typography>
      ) : (
        props.terms.map((term) => <TermRow key={term.id} term={term} />)
      )}
    </Box>
  );
}

export function DictionaryPage() {
  const store = useAppStoreApi();
  const termIds = useAppState((s) => s.dictionary.termIds);
  const byId = useAppState((s) => s.termById);
  const [dialog, setDialog] = useState<{ open: boolean; replacement: boolean }>({ open: false, replacement: false });
  useEffect(() => void loadDictionary(store), [store]);
  const { spellings, replacements } = splitTerms(termIds, byId);
  return (
    <Box sx={{ p: 3 }} id="vocabulary">
      <Typography variant="h4">
        <T en="Vocabulary" />
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 3 }}>
        <T en="The words that are yours: names, products, jargon, anything speech-to-text keeps guessing wrong. Every entry here goes out with your dictation, so the model spells them your way instead of hearing what they sound like." />
      </Typography>
      <Section
        id="spellings"
        title="Spellings"
        text="A word written the way it should appear. Add “Claude Code” and you stop getting “cloud code”."
        empty="Nothing here yet. Start with the names and technical terms you say most often."
        button="Add a spelling"
        terms={spellings}
        onAdd={() => setDialog({ open: true, replacement: false })}
      />
      <Section
        id="replacements"
        title="Replacements"
        text="Say one thing, get another. What you say is on the left; what lands in the app is on the right."
        empty="Nothing here yet. Good for a shorthand you want expanded, or a word the transcriber will never hear correctly."
        button="Add a replacement"
        terms={replacements}
        onAdd={() => setDialog({ open: true, replacement: true })}
      />
      <AddDialog open={dialog.open} replacement={dialog.replacement} onClose={() => setDialog({ ...dialog, open: false })} />
    </Box>
  );
}
