// What a dictation needs from the transcription, language-model and
// application-target parts, as interfaces with the defaults that hold when
// those parts are not plugged in. Each is replaced once at start through its
// setter; tests swap them freely.
import { invoke, logger } from "../../bridge";
import type { AppState } from "../../state/store";
import type { AppTarget } from "../../data/app-target-repo";
import { primaryDictationLanguage } from "../languages/resolve";

export type { AppTarget };
import type { RecordedAudio } from "./audio";

// What a finished transcription gives, as the transcription sessions report it.
export type { TranscriptionMetadata, TranscriptionOutcome } from "../transcription/session";
import type { TranscriptionOutcome } from "../transcription/session";

export interface TextFieldInfo {
  cursorPosition: number | null;
  selectionLength: number | null;
  textContent: string | null;
}

export interface ScreenContextInfo {
  screenContext: string | null;
}

export interface TranscriptionSession {
  supportsStreaming(): boolean;
  setInterimResultCallback(callback: (text: string) => void): void;
  onRecordingStart(sampleRate: number): Promise<void> | void;
  // Starts with the audio alone: the writing style and the focused field's
  // text come later in `context`, once the stop's queries answered.
  finalize(
    audio: RecordedAudio,
    options: { context: Promise<{ toneId: string | null; a11yInfo: TextFieldInfo | null }> },
  ): Promise<TranscriptionOutcome>;
  cleanup(): void;
}

export interface TranscriptionRoutes {
  resolveTranscriptionPrefs(state: AppState): unknown | Promise<unknown>;
  createTranscriptionSession(prefs: unknown): TranscriptionSession;
}

let routes: TranscriptionRoutes | null = null;

export function setTranscriptionRoutes(next: TranscriptionRoutes | null): void {
  routes = next;
}

export function transcriptionRoutes(): TranscriptionRoutes {
  if (!routes) throw new Error("No transcription engine is available.");
  return routes;
}

// The focused field and the screen are still being read when a dictation's
// transcript is ready: they come as promises, awaited only by a step that
// puts them in its prompt, so a transcript nobody styles goes out at once.
export interface PostProcessInput {
  rawTranscript: string;
  toneId: string | null;
  screenContext: Promise<ScreenContextInfo | null>;
  textFieldInfo: Promise<TextFieldInfo | null>;
  translateToLanguage: string | null;
}

export interface PostProcessMetadata {
  postProcessMode?: string | null;
  postprocessDurationMs?: number | null;
  postProcessPrompt?: string | null;
  postProcessApiKeyId?: string | null;
  postProcessDevice?: string | null;
}

export interface PostProcessResult {
  transcript: string;
  metadata: PostProcessMetadata;
  warnings: string[];
  appliedTranslation: boolean;
  // Why the model's text was not used although it was asked (its deadline
  // passed, its reply was unusable); absent or null otherwise.
  fallback?: string | null;
}

export interface LanguageModelSteps {
  postProcess(input: PostProcessInput): Promise<PostProcessResult>;
  translate(input: { text: string; targetLanguage: string; sourceLanguage: string }): Promise<{ transcript: string; warnings: string[] }>;
  translationTarget(state: AppState): string | null;
}

// Without a language model the transcript passes unchanged: the step is
// skipped as the pipeline does when no model is configured, and nothing is
// translated because translation needs a model.
export const NO_LANGUAGE_MODEL: LanguageModelSteps = {
  async postProcess(input) {
    logger.info("No post-processing repo configured, skipping");
    return { transcript: input.rawTranscript, metadata: { postProcessMode: "none" }, warnings: [], appliedTranslation: false };
  },
  async translate(input) {
    return { transcript: input.text, warnings: [] };
  },
  translationTarget: () => null,
};

let languageModel: LanguageModelSteps = NO_LANGUAGE_MODEL;

export function setLanguageModelSteps(next: LanguageModelSteps | null): void {
  languageModel = next ?? NO_LANGUAGE_MODEL;
}

export function languageModelSteps(): LanguageModelSteps {
  return languageModel;
}

export { primaryDictationLanguage };

let resolveLanguage: (state: AppState) => Promise<string> = async (state) =>
  state.dictationLanguageOverride ?? primaryDictationLanguage(state);

export function setDictationLanguageResolver(next: ((state: AppState) => Promise<string>) | null): void {
  resolveLanguage = next ?? (async (state) => state.dictationLanguageOverride ?? primaryDictationLanguage(state));
}

export function resolveDictationLanguage(state: AppState): Promise<string> {
  return resolveLanguage(state);
}

export function appTargetById(state: AppState, id: string | null): AppTarget | null {
  if (!id) return null;
  return state.appTargetById[id] ?? null;
}

// The frontmost application as a target: its stored settings when it is
// known, else a target without a style or keybind. Our own window is none.
let lookupAppTarget: (state: AppState) => Promise<AppTarget | null> = async (state) => {
  const info = await invoke<{ appId: string; appName: string; isSelf: boolean } | null>("get_current_app_info");
  if (!info || info.isSelf || !info.appId) return null;
  return (
    appTargetById(state, info.appId) ?? {
      id: info.appId,
      name: info.appName,
      createdAt: "",
      toneId: null,
      iconPath: null,
      pasteKeybind: null,
    }
  );
};

export function setAppTargetLookup(next: (state: AppState) => Promise<AppTarget | null>): void {
  lookupAppTarget = next;
}

export function currentAppTarget(state: AppState): Promise<AppTarget | null> {
  return lookupAppTarget(state);
}
