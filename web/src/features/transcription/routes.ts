// From the settings to a transcriber: which session kind a recording gets.
// Which route the settings resolve to and which batch transcriber serves a
// whole recording are chosen in route-choice.ts.
import type { AppState, AppStore } from "../../state/store";
import { apiKeyById } from "./sources";
import type { TranscriptionPrefs, TranscriptionSession } from "./session";
import { BatchTranscriptionSession } from "./batch";
import { LocalStreamSession } from "./local/stream-session";
import { transcriptionStore } from "./store-binding";
import { createStreamingSession, STREAMING_PROVIDERS } from "./streaming/session";
import { azureRegion, resolveTranscriptionPrefs } from "./route-choice";

export {
  NO_KEY_WARNING,
  resolveTranscriptionPrefs,
  batchTranscriberFor,
  createBatchTranscriber,
  type BatchTranscriberChoice,
} from "./route-choice";

// The local route streams to the helper (falling back to a whole-recording
// pass); AssemblyAI, Deepgram, ElevenLabs and Azure keys stream to their
// service while the user speaks; the others transcribe the whole recording
// with their own provider at the stop. `store` defaults to the main
// window's, bound when the feature started.
export function createTranscriptionSession(prefs: TranscriptionPrefs, store?: AppStore): TranscriptionSession {
  const bound = transcriptionStore(store);
  if (prefs.kind === "local") return new LocalStreamSession(bound, prefs);
  const key = apiKeyById(bound.getState(), prefs.apiKeyId);
  const streaming = createStreamingSession(bound, prefs.provider, {
    apiKey: prefs.apiKeyValue,
    baseUrl: key?.baseUrl ?? null,
    azureRegion: azureRegion(key),
  });
  return streaming ?? new BatchTranscriptionSession(bound);
}

export function transcriptionSupportsStreaming(state: AppState): boolean {
  const prefs = resolveTranscriptionPrefs(state);
  return prefs.kind === "api" && STREAMING_PROVIDERS.has(prefs.provider);
}
