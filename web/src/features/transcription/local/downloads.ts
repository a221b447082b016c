// What every model download of this run is doing, whoever started it (the
// start-up prewarm, a dictation that found its model missing, the settings
// panel): the settings and Home show its progress, and a dictation that
// waits for it says so. One download per model and helper at a time; a
// second caller joins the running one.
import type { DownloadJob } from "../settings-state";
import type { HelperMode } from "../settings-state";

export type DownloadEvent =
  | { kind: "progress"; model: string; mode: HelperMode; job: DownloadJob }
  | { kind: "completed"; model: string; mode: HelperMode }
  | { kind: "failed"; model: string; mode: HelperMode; error: string }
  // The helper answered a check, a session or a finalize with the model.
  | { kind: "ready"; model: string; mode: HelperMode };

type Listener = (event: DownloadEvent) => void;

// A download that did not end with a usable model: the job failed, timed
// out, or the downloaded file did not validate. Its message is the helper's
// own; the words for the user are chosen where it is shown.
export class ModelDownloadError extends Error {
  constructor(
    message: string,
    readonly model: string,
  ) {
    super(message);
    this.name = "ModelDownloadError";
  }
}

export function isModelDownloadError(error: unknown): error is ModelDownloadError {
  return error instanceof ModelDownloadError;
}

const listeners = new Set<Listener>();
const running = new Map<string, DownloadJob>();

export function watchDownloads(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function reportDownload(event: DownloadEvent): void {
  if (event.kind === "progress") running.set(event.model, event.job);
  else if (event.kind !== "ready") running.delete(event.model);
  for (const listener of [...listeners]) listener(event);
}

// The latest job of a download of `model` that has not ended yet.
export function runningDownload(model: string): DownloadJob | null {
  return running.get(model) ?? null;
}

// Tests start each case with no download running.
export function forgetDownloads(): void {
  running.clear();
  listeners.clear();
}
