// The pipeline's view of the main window's store: the post-processing key
// and its client, the writing styles, the dictionary, the user's name and
// the dictation language. Fields other features own are read defensively,
// so the pipeline works whatever of them is loaded yet.
import { invoke } from "../../bridge";
import type { AppState, AppStore } from "../../state/store";
import { createLanguageModelClient, resolvePostProcessingPrefs, type LlmTransports } from "../llm";
import { defaultTransports } from "../llm/http";
import type { PipelineDeps, StyleRecord } from "./pipeline";
import { collectGlossaryEntries, type GlossaryTerm } from "./glossary";
import { validateDictationLanguage } from "./languages";
import { chooseLocale } from "../../i18n";

const LOCAL_USER_ID = "local-user-id";

type Loose = Record<string, unknown>;

function field<T>(state: AppState, name: string): T | undefined {
  return (state as unknown as Loose)[name] as T | undefined;
}

function styleOf(state: AppState, id: string | null): StyleRecord | null {
  if (!id) return null;
  const record = state.toneById[id];
  return record && typeof record === "object" ? (record as StyleRecord) : null;
}

function terms(state: AppState): GlossaryTerm[] {
  const byId = field<Record<string, GlossaryTerm>>(state, "termById") ?? {};
  const order = field<{ termIds?: string[] }>(state, "dictionary")?.termIds;
  const ids = Array.isArray(order) && order.length > 0 ? order : Object.keys(byId);
  return ids.map((id) => byId[id]).filter((term): term is GlossaryTerm => Boolean(term));
}

function userName(state: AppState): string {
  const user = state.userById[LOCAL_USER_ID];
  return typeof user?.name === "string" ? user.name.trim() : "";
}

// The recording's language, else the user's, else the interface locale;
// "keyboard-layout" asks the native side for the input source's language.
export async function resolveDictationLanguage(state: AppState): Promise<string> {
  const override = field<string | null>(state, "dictationLanguageOverride");
  const preferred = state.userById[LOCAL_USER_ID]?.preferredLanguage;
  let candidate = override || preferred || chooseLocale(typeof navigator === "undefined" ? [] : navigator.languages);
  if (candidate === "keyboard-layout") {
    try {
      candidate = (await invoke<string | null>("get_keyboard_language")) || "en";
    } catch (error) {
      console.error("Failed to get keyboard language:", error);
      candidate = "en";
    }
  }
  return validateDictationLanguage(candidate);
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
    glossary: () => collectGlossaryEntries(terms(state()), userName(state())),
    replacementSources: () =>
      terms(state())
        .filter((term) => term.isReplacement)
        .map((term) => term.sourceValue),
    userName: () => userName(state()),
    now: () => performance.now(),
  };
}
