// The transcription feature as the rest of the interface uses it.
export type {
  TranscriptionPrefs,
  TranscriptionSession,
  TranscriptionOutcome,
  TranscriptionMetadata,
  RecordedAudio,
  FinalizeOptions,
} from "./session";
export { resolveTranscriptionPrefs, createTranscriptionSession, createBatchTranscriber, transcriptionSupportsStreaming } from "./routes";
export { transcribeRecordedAudio, BatchTranscriptionSession } from "./batch";
export { collectGlossaryEntries, buildTranscriptionPrompt, dropPromptEcho, type GlossaryEntries } from "./prompt";
export {
  setTranscriptionMode,
  setTranscriptionApiKey,
  setTranscriptionDevice,
  setTranscriptionModelSize,
  setPreferencesWriter,
  normaliseDevice,
  normaliseModelSize,
  isGpuDevice,
} from "./settings";
export { startTranscription, prewarmLocalTranscription } from "./start";
export { localTranscriptionManager } from "./local/manager";
export { createHedgedFetch, hedgedFetch, freshHedgedFetch } from "./providers/hedge";
export { needsAttention, type TranscriptionReadiness } from "../../state/transcription-readiness";
export { readinessHint } from "./local/readiness-text";
