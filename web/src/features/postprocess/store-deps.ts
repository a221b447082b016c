// The pipeline's view of the main window's store: the post-processing key
// and its client, the writing styles, the dictionary, the user's name and
// the dictation language, read through the features that own them.
import type { AppState, AppStore } from "../../state/store";
import { createLanguageModelClient, resolvePostProcessingPrefs, type LlmTransports } from "../llm";
import { defaultTransports } from "../llm/http";
import { resolveDictationLanguage } from "../languages/resolve";
import { collectGlossaryEntries } from "../transcription/prompt";
import { dictionaryTerms, userName } from "../transcription/sources";
import type { PipelineDeps, StyleRecord } from "./pipeline";

function styleOf(state: AppState, id: string | null): StyleRecord | null {
  if (!id) return null;
  const record = state.toneById[id];
  return record && typeof record === "object" ? (record as StyleRecord) : null;
}

export function pipelineDepsFromStore(store: AppStore, transports: LlmTransports = defaultTransports): PipelineDeps {
  const state = () => store.getState();
  return {
    resolveClient: () => createLanguageModelClient(resolvePostProcessingPrefs(state()), state().apiKeyById, transports),
    style: (id) => styleOf(state(), id),
    styleInstructions(id) {
      const style = styleOf(state(), id) ?? styleOf(state(), "default");
      if (!style || typeof style.promptTemplate !== "string") throw new Error("Default tone not found in state");
      return style.promptTemplate;
    },
    resolveDictationLanguage: () => resolveDictationLanguage(state()),
    glossary: () => collectGlossaryEntries(state()),
    replacementSources: () =>
      dictionaryTerms(state())
        .filter((term) => term.isReplacement)
        .map((term) => term.sourceValue),
    userName: () => userName(state()).trim(),
    now: () => performance.now(),
  };
}
