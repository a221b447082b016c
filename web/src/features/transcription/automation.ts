// An entry for end-to-end tests only (it exists when the page runs under
// WebDriver automation): one recording from the real microphone through the
// session the current settings choose, the same calls the dictation
// controller makes, with the outcome handed back to the test; and given
// samples through the batch path, as the history's re-transcription sends
// a stored recording.
import { invoke } from "../../bridge";
import type { AppStore } from "../../state/store";
import { createTranscriptionSession, resolveTranscriptionPrefs } from "./routes";
import { errorMessage } from "./providers/http";
import { transcribeRecordedAudio, type RecordedAudioResult } from "./batch";
import type { TranscriptionOutcome } from "./session";
import { stopRecorder } from "../dictation/recorder-stop";
import { recordedLength } from "./recorded-audio";

export interface AutomationRecording {
  prefs: ReturnType<typeof resolveTranscriptionPrefs>;
  sampleRate: number;
  samples: number;
  outcome: TranscriptionOutcome;
}

export interface TranscriptionAutomation {
  recordAndTranscribe(options: { milliseconds: number; dictationLanguage?: string | null }): Promise<AutomationRecording>;
  transcribeSamples(request: { samples: number[]; sampleRate: number }): Promise<RecordedAudioResult>;
}

declare global {
  interface Window {
    __lorvoTranscription?: TranscriptionAutomation;
  }
}

async function recordAndTranscribe(
  store: AppStore,
  options: { milliseconds: number; dictationLanguage?: string | null },
): Promise<AutomationRecording> {
  const prefs = resolveTranscriptionPrefs(store.getState());
  const session = createTranscriptionSession(prefs, store);
  store.setState((draft) => void (draft.dictationLanguageOverride = options.dictationLanguage ?? null));
  try {
    const { sampleRate } = await invoke<{ sampleRate: number }>("start_recording", { args: {} });
    await session.onRecordingStart(sampleRate);
    await new Promise((resolve) => setTimeout(resolve, options.milliseconds));
    const audio = await stopRecorder();
    const outcome = await session.finalize(audio);
    return { prefs, sampleRate, samples: recordedLength(audio), outcome };
  } catch (error) {
    await session.cleanup();
    throw new Error(errorMessage(error));
  } finally {
    store.setState((draft) => void (draft.dictationLanguageOverride = null));
  }
}

export function installTranscriptionAutomation(store: AppStore): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => undefined;
  window.__lorvoTranscription = {
    recordAndTranscribe: (options) => recordAndTranscribe(store, options),
    transcribeSamples: (request) => transcribeRecordedAudio(request, store),
  };
  return () => {
    delete window.__lorvoTranscription;
  };
}
