// Whether the chosen route can transcribe a dictation now, and what the last
// look at the selected local model found. Plain records: the store holds
// them, the transcription feature writes them, Home and the pill (through
// the mirror) read the readiness.

export type TranscriptionReadiness =
  | { kind: "ready" }
  // Not known yet (the helper is being started, the model checked): nothing
  // is said, so a ready set-up never flashes a notice.
  | { kind: "checking" }
  | { kind: "no-key" }
  | { kind: "no-helper" }
  | { kind: "downloading"; model: string; progress: number | null; detail: string }
  | { kind: "download-failed"; model: string; error: string }
  | { kind: "start-failed"; error: string };

// The states in which a dictation would fail or wait.
export function needsAttention(readiness: TranscriptionReadiness | null | undefined): boolean {
  return readiness !== null && readiness !== undefined && readiness.kind !== "ready" && readiness.kind !== "checking";
}

// Whether a local helper is installed, and whether the selected model is
// ready, being checked, or failed (and whether its download did).
export interface LocalProbe {
  model: string | null;
  helper: "unknown" | "missing" | "present";
  check: "idle" | "checking" | "ready" | "failed";
  error: string | null;
  downloadFailed: boolean;
}

export function initialLocalProbe(): LocalProbe {
  return { model: null, helper: "unknown", check: "idle", error: null, downloadFailed: false };
}
