// Whether a dictation can be transcribed yet, worked out in "main" from the
// chosen route, the key, and what the local helper and its model last
// showed: the prewarm at start, every download (whoever started it) and
// every session. The store keeps the answer for Home and the pill.
import { logger } from "../../../bridge";
import type { AppState, AppStore } from "../../../state/store";
import { errorMessage } from "../providers/http";
import { resolveTranscriptionPrefs } from "../routes";
import { isGpuDevice, normaliseModelSize } from "../settings";
import { transcriptionSlice } from "../settings-state";
import type { LocalProbe } from "../../../state/transcription-readiness";
import { isModelDownloadError, watchDownloads, type DownloadEvent } from "./downloads";
import { localTranscriptionManager } from "./manager";
import { downloadProgressText, isModelReady } from "./models";
import { isHelperMissing } from "./presence";
import type { TranscriptionReadiness } from "../../../state/transcription-readiness";

const RUNNING = new Set(["pending", "running"]);

export function decideReadiness(state: AppState): TranscriptionReadiness {
  const slice = transcriptionSlice(state);
  if (slice.mode === "api") return resolveTranscriptionPrefs(state).kind === "api" ? { kind: "ready" } : { kind: "no-key" };
  const model = normaliseModelSize(slice.modelSize);
  const probe = slice.localProbe;
  if (probe.helper === "missing") return { kind: "no-helper" };
  const job = slice.localModelManagement.modelDownloads[model];
  if (job && RUNNING.has(job.status)) {
    const progress = typeof job.progress === "number" ? Math.min(1, Math.max(0, job.progress)) : null;
    return { kind: "downloading", model, progress, detail: downloadProgressText(job) };
  }
  if (isModelReady(slice.localModelManagement.modelStatuses[model])) return { kind: "ready" };
  if (probe.model !== model) return { kind: "checking" };
  if (probe.check === "ready") return { kind: "ready" };
  if (probe.check !== "failed") return { kind: "checking" };
  const error = probe.error ?? "";
  return probe.downloadFailed ? { kind: "download-failed", model, error } : { kind: "start-failed", error };
}

function setProbe(store: AppStore, probe: Partial<LocalProbe>): void {
  store.setState((d) => void Object.assign(d.settings.aiTranscription.localProbe, probe));
}

// Starts the helper and makes the selected model ready, downloading it when
// it is missing; what it finds is kept for Home and the pill.
export async function prewarmLocalTranscription(store: AppStore): Promise<void> {
  const slice = transcriptionSlice(store.getState());
  const model = normaliseModelSize(slice.modelSize);
  const started = performance.now();
  setProbe(store, { model, check: "checking", error: null, downloadFailed: false });
  try {
    await localTranscriptionManager().prewarm({ preferGpu: isGpuDevice(slice.device), model });
    setProbe(store, { helper: "present", check: "ready" });
    logger.info(`[prewarm] local transcription model ready in ${Math.round(performance.now() - started)}ms`);
  } catch (error) {
    // A missing helper was said once where it was found missing.
    if (isHelperMissing(error)) return setProbe(store, { helper: "missing", check: "failed" });
    setProbe(store, { helper: "present", check: "failed", error: errorMessage(error), downloadFailed: isModelDownloadError(error) });
    logger.warning(`[prewarm] local transcription failed: ${errorMessage(error)}`);
  }
}

// A download's progress goes where the settings show it; its end, and any
// session that found the model ready, settle the probe of that model.
function followDownload(store: AppStore, event: DownloadEvent): void {
  store.setState((d) => {
    const slice = d.settings.aiTranscription;
    const downloads = slice.localModelManagement.modelDownloads;
    const probe = slice.localProbe;
    const probed = probe.model === event.model;
    if (event.kind === "progress") {
      downloads[event.model] = event.job;
      return;
    }
    if (event.kind !== "ready") delete downloads[event.model];
    if (event.kind === "failed") {
      if (probed) Object.assign(probe, { check: "failed", error: event.error, downloadFailed: true });
      return;
    }
    slice.localModelManagement.modelStatuses[event.model] = { downloaded: true, valid: true };
    if (probed) Object.assign(probe, { helper: "present", check: "ready", error: null, downloadFailed: false });
  });
}

function sameReadiness(a: TranscriptionReadiness, b: TranscriptionReadiness): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Keeps the store's readiness current and warms the local model whenever
// the route becomes local or another model is chosen; one warm-up per model
// and run, a failed one again only on request (`retry`).
export function bindReadiness(store: AppStore): () => void {
  const warmed = new Set<string>();
  const update = () => {
    const state = store.getState();
    const slice = transcriptionSlice(state);
    const model = normaliseModelSize(slice.modelSize);
    if (state.initialized && slice.mode !== "api" && !warmed.has(model)) {
      warmed.add(model);
      void prewarmLocalTranscription(store);
    }
    const readiness = decideReadiness(state);
    if (!sameReadiness(readiness, state.transcriptionReadiness)) store.setState((d) => void (d.transcriptionReadiness = readiness));
  };
  const stopWatching = watchDownloads((event) => followDownload(store, event));
  const unsubscribe = store.subscribe(update);
  update();
  return () => {
    unsubscribe();
    stopWatching();
  };
}

// The action of a notice that a warm-up failed: try it once more.
export function retryLocalReadiness(store: AppStore): Promise<void> {
  return prewarmLocalTranscription(store);
}
