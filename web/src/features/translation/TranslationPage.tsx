// The translation page ("/dashboard/translation"): the switch that turns
// translation of every dictation on, the target language while it is on,
// and the spoken language with links to where it and the vocabulary are set.
import { FormControlLabel, Link, MenuItem, Stack, Switch, TextField, Typography } from "@mui/material";
import { Link as RouterLink } from "react-router-dom";
import { useAppState, useAppStoreApi } from "../../state/context";
import { Message, browserLocale, formatMessage } from "../../i18n";
import { saveTranslationEnabled, saveTranslationTarget } from "../../state/writers";
import { DICTATION_LANGUAGES, languageName } from "../languages/table";

const T = {
  title: { id: "translation", defaultMessage: "Translation" },
  toggle: { id: "translate_my_dictation", defaultMessage: "Translate my dictation" },
  toggleNote: { id: "runs_after_transcription_on_every_dictation", defaultMessage: "Runs after transcription, on every dictation." },
  target: { id: "translate_to", defaultMessage: "Translate to" },
  targetNote: { id: "the_language_the_text_arrives_in", defaultMessage: "The language the text arrives in." },
  spoken: { id: "you_dictate_in_from", defaultMessage: "You dictate in {from}." },
  spokenTo: { id: "you_dictate_in_from_and_it_arrives_as_to", defaultMessage: "You dictate in {from}, and it arrives as {to}." },
  vocabulary: { id: "vocabulary", defaultMessage: "Vocabulary" },
  keyboardLayout: { id: "keyboard_layout", defaultMessage: "Keyboard layout" },
};

// The language shown for a code: the table's name, "Keyboard layout", or the code.
export function spokenLanguageLabel(code: string): string {
  if (code === "keyboard-layout") return formatMessage(T.keyboardLayout);
  return languageName(code) ?? code;
}

export function TranslationPage() {
  const store = useAppStoreApi();
  const enabled = useAppState((s) => s.userPrefs?.translationEnabled ?? false);
  const target = useAppState((s) => s.userPrefs?.translationTargetLanguage ?? null) ?? "en";
  const spoken = useAppState((s) => s.userById["local-user-id"]?.preferredLanguage) || browserLocale();
  const from = spokenLanguageLabel(spoken);
  const to = spokenLanguageLabel(target);
  return (
    <Stack spacing={2} sx={{ p: 3, maxWidth: 640 }} data-testid="translation-page">
      <Typography variant="h5"><Message {...T.title} /></Typography>
      <FormControlLabel
        control={<Switch checked={enabled} onChange={(e) => void saveTranslationEnabled(store, e.target.checked).catch(() => undefined)} />}
        label={
          <span>
            <Message {...T.toggle} />
            <Typography variant="caption" component="div"><Message {...T.toggleNote} /></Typography>
          </span>
        }
      />
      {enabled && (
        <TextField
          select
          label={formatMessage(T.target)}
          helperText={formatMessage(T.targetNote)}
          value={target}
          onChange={(e) => void saveTranslationTarget(store, e.target.value).catch(() => undefined)}
          sx={{ maxWidth: 320 }}
        >
          {DICTATION_LANGUAGES.map(([code, name]) => (
            <MenuItem key={code} value={code}>{name}</MenuItem>
          ))}
        </TextField>
      )}
      <Typography>
        <Link component={RouterLink} to="/dashboard/transcription">
          {enabled ? <Message {...T.spokenTo} values={{ from, to }} /> : <Message {...T.spoken} values={{ from }} />}
        </Link>
      </Typography>
      <Typography>
        <Link component={RouterLink} to="/dashboard/vocabulary"><Message {...T.vocabulary} /></Link>
      </Typography>
    </Stack>
  );
}
