// The "Speech to text" settings section: the dictation-language row, the
// processing mode with its key or local model, and the language dialog.
import { Stack, Typography } from "@mui/material";
import { useMemo } from "react";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { DictationLanguageDialog, DictationLanguageRow } from "../languages/DictationLanguage";
import { languageSaveDeps } from "../languages/deps";
import { TranscriptionSettingsPanel } from "./TranscriptionSettingsPanel";

// The dictate action's default combo on Linux, used when none is stored.
const DICTATE_DEFAULT_COMBO = ["ControlLeft", "Space"];

export function TranscriptionSettingsSection() {
  const store = useAppStoreApi();
  const deps = useMemo(() => languageSaveDeps(store), [store]);
  const postProcessingOff = useAppState((s) => (s.userPrefs?.postProcessingMode ?? "none") !== "api");
  return (
    <Stack spacing={3}>
      <Typography variant="h6"><Message id="speech_to_text" defaultMessage="Speech to text" /></Typography>
      <DictationLanguageRow deps={deps} postProcessingOff={postProcessingOff} />
      <TranscriptionSettingsPanel />
      <DictationLanguageDialog deps={deps} dictateDefaultCombo={DICTATE_DEFAULT_COMBO} />
    </Stack>
  );
}
