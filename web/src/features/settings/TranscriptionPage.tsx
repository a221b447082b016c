// The transcription page ("/dashboard/transcription"): how recordings become
// text, how the text is rewritten, and what a dictation is spoken in, with
// the ways to the tone and vocabulary pages, and real-time output. The panels come from the
// features that own them.
import { useMemo } from "react";
import { Box, Stack } from "@mui/material";
import { useNavigate } from "react-router-dom";
import { useAppState, useAppStoreApi } from "../../state/context";
import { TranscriptionSettingsPanel } from "../transcription/TranscriptionSettingsPanel";
import { LlmKeySettings } from "../llm-keys/KeySettings";
import { DictationLanguageDialog, DictationLanguageRow } from "../languages/DictationLanguage";
import { languageSaveDeps } from "../languages/deps";
import { RealtimeOutputSwitch } from "../transcription/streaming";
import { EntryRow, PageTitle, Section } from "./Section";
import { PLACE } from "../../i18n/places";

const M = {
  title: PLACE.transcription,
  speech: PLACE.speechToText,
  speechNote: {
    id: "decide_how_razuva_should_turn_your_recordings_into_text_loca",
    defaultMessage: "Decide how Lorvo should turn your recordings into text—locally on your machine or through a connected provider.",
  },
  rewriting: PLACE.rewriting,
  rewritingNote: {
    id: "tell_razuva_how_to_clean_up_a_transcript_after_it_is_created",
    defaultMessage: "Tell Lorvo how to clean up a transcript after it is created.",
  },
  dictation: { id: "dictation", defaultMessage: "Dictation" },
  dictationNote: {
    id: "the_language_you_speak_the_voice_the_rewrite_writes_in_and_t",
    defaultMessage: "The language you speak, the voice the rewrite writes in, and the words it has to get right.",
  },
  tone: { id: "tone", defaultMessage: "Tone" },
  toneNote: {
    id: "tone_decides_how_the_rewrite_sounds_how_formal_it_is_how_muc",
    defaultMessage:
      "Tone decides how the rewrite sounds: how formal it is, how much it tidies, whether it keeps your asides. Pick a default and a different one per app.",
  },
  advanced: { id: "advanced", defaultMessage: "Advanced" },
  vocabulary: { id: "vocabulary", defaultMessage: "Vocabulary" },
  vocabularyNote: {
    id: "the_names_jargon_and_product_terms_you_say_all_day_list_them",
    defaultMessage:
      "The names, jargon, and product terms you say all day. List them here and they come out spelled your way instead of as whatever they sounded like.",
  },
};

// The dictate action's default combo on Linux, used when none is stored.
const DICTATE_DEFAULT_COMBO = ["ControlLeft", "Space"];

function useLanguageDeps() {
  const store = useAppStoreApi();
  return useMemo(() => languageSaveDeps(store), [store]);
}

// The dictation language dialog as the root layout mounts it, for every
// route: it opens on its store flag from the language row.
export function DictationLanguageDialogMount() {
  const deps = useLanguageDeps();
  return <DictationLanguageDialog deps={deps} dictateDefaultCombo={DICTATE_DEFAULT_COMBO} />;
}

export function TranscriptionPage() {
  const navigate = useNavigate();
  const deps = useLanguageDeps();
  const postProcessingOff = useAppState((s) => (s.userPrefs?.postProcessingMode ?? "none") !== "api");
  return (
    <Stack sx={{ p: 3 }} id="transcription-page">
      <PageTitle text={M.title} />
      <Section id="transcription-speech" title={M.speech} description={M.speechNote}>
        <Box sx={{ p: 2 }}>
          <TranscriptionSettingsPanel />
        </Box>
      </Section>
      <Section id="transcription-rewriting" title={M.rewriting} description={M.rewritingNote}>
        <Box sx={{ p: 2 }}>
          <LlmKeySettings />
        </Box>
      </Section>
      <Section id="transcription-dictation" title={M.dictation} description={M.dictationNote}>
        <Box sx={{ px: 2, py: 1 }}>
          <DictationLanguageRow deps={deps} postProcessingOff={postProcessingOff} />
        </Box>
        <EntryRow entry="tone" label={M.tone} description={M.toneNote} onOpen={() => navigate("/dashboard/tone")} />
        <EntryRow
          entry="vocabulary"
          label={M.vocabulary}
          description={M.vocabularyNote}
          onOpen={() => navigate("/dashboard/vocabulary")}
        />
      </Section>
      <Section id="transcription-advanced" title={M.advanced}>
        <Box sx={{ px: 2, py: 1 }}>
          <RealtimeOutputSwitch />
        </Box>
      </Section>
    </Stack>
  );
}
