// Whether the chosen route can transcribe a dictation now. A plain record
// the store holds and mirrors to the pill, which says the same as Home.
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

export type ReadinessKind = TranscriptionReadiness["kind"];

// The states in which a dictation would fail or wait.
export function needsAttention(readiness: TranscriptionReadiness | null | undefined): boolean {
  return readiness !== null && readiness !== undefined && readiness.kind !== "ready" && readiness.kind !== "checking";
}
