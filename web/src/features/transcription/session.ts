// The records one recording's transcription works with: the resolved route,
// the session the controller drives, and what a session hands back.

export interface ApiRoute {
  kind: "api";
  provider: string;
  apiKeyId: string;
  apiKeyValue: string;
  transcriptionModel: string | null;
  warnings: string[];
}

export interface LocalRoute {
  kind: "local";
  gpuEnumerationEnabled: boolean;
  transcriptionDevice: string;
  transcriptionModelSize: string;
  warnings: string[];
}

export type TranscriptionPrefs = ApiRoute | LocalRoute;

export interface TranscriptionMetadata {
  transcriptionMode?: "api" | "local";
  inferenceDevice?: string | null;
  modelSize?: string | null;
  transcriptionDurationMs?: number;
  transcriptionPrompt?: string | null;
  transcriptionApiKeyId?: string | null;
}

export interface TranscriptionOutcome {
  rawTranscript: string | null;
  metadata: TranscriptionMetadata;
  warnings: string[];
}

// A recording the recorder stopped: its rate and its samples, or, when the
// stop named the recording instead of carrying it, its id and length (the
// native side holds the samples; `recordedSamples` reads them by name).
export interface RecordedAudio {
  samples?: Float32Array | number[];
  sampleRate: number;
  // The recorder's id of these samples, which the native side still holds.
  recordingId?: number;
  // How many samples the recording holds, when the samples did not come.
  length?: number;
}

// The writing style and accessibility context, known once the stop's
// queries answered (after the audio); no session kind waits for them.
export interface FinalizeOptions {
  context?: Promise<{ toneId?: string | null; a11yInfo?: unknown }>;
}

export interface TranscriptionSession {
  supportsStreaming(): boolean;
  setInterimResultCallback(callback: (text: string) => void): void;
  onRecordingStart(sampleRate: number): Promise<void>;
  finalize(audio: RecordedAudio, options?: FinalizeOptions): Promise<TranscriptionOutcome>;
  cleanup(): Promise<void>;
}

export function toFloat32(samples: Float32Array | number[]): Float32Array {
  return samples instanceof Float32Array ? samples : Float32Array.from(samples);
}
