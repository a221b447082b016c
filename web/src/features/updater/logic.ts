// The decisions of the update flow as plain functions over the `updater`
// group: when a check may run, when the dialog opens by itself, how the
// download's progress events move the counters, and how byte counts read.
import { initialUpdater, type UpdaterState } from "../../state/store";

// "Later" keeps the dialog from opening by itself for three days.
export const DISMISS_MS = 3 * 24 * 60 * 60 * 1000;
// A release is published a few times a month at most: a check an hour finds
// it the same day without waking the application every minute.
export const UPDATE_CHECK_INTERVAL_MS = 60 * 60_000;

export type MenuIconVariant = "default" | "update";

export function isBusy(state: UpdaterState): boolean {
  return state.status === "downloading" || (state.status === "installing" && !state.requiresManualInstall);
}

// A check while an install runs answers "no update" and changes nothing.
export function checkRefused(state: UpdaterState): boolean {
  return state.status === "downloading" || state.status === "installing";
}

export function shouldOpenDialog(state: UpdaterState, ignoreUpdateDialog: boolean, now: number): boolean {
  if (ignoreUpdateDialog || state.dialogOpen) return false;
  return state.dismissedUntil === null || state.dismissedUntil <= now;
}

export function dismiss(draft: UpdaterState, now: number): void {
  draft.dialogOpen = false;
  draft.dismissedUntil = now + DISMISS_MS;
}

function clearProgress(draft: UpdaterState): void {
  draft.downloadedBytes = null;
  draft.totalBytes = null;
  draft.downloadProgress = null;
}

export function beginCheck(draft: UpdaterState): void {
  draft.status = "checking";
  draft.errorMessage = null;
  draft.manualInstallerUrl = null;
  clearProgress(draft);
}

export function failCheck(draft: UpdaterState, message: string): void {
  draft.status = "error";
  draft.errorMessage = message;
  draft.manualInstallerUrl = null;
}

// No update: the whole group back to its start, the dialog closed.
export function resetToIdle(draft: UpdaterState): void {
  Object.assign(draft, initialUpdater());
}

export interface FoundUpdate {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export function applyFound(draft: UpdaterState, update: FoundUpdate, openDialog: boolean): void {
  draft.status = "ready";
  draft.currentVersion = update.currentVersion;
  draft.availableVersion = update.version;
  draft.releaseDate = update.date ?? null;
  draft.releaseNotes = update.body ?? null;
  draft.manualInstallerUrl = null;
  draft.requiresManualInstall = false;
  draft.errorMessage = null;
  clearProgress(draft);
  if (openDialog) draft.dialogOpen = true;
}

export function beginDownload(draft: UpdaterState): void {
  draft.status = "downloading";
  draft.dialogOpen = true;
  draft.errorMessage = null;
  draft.downloadedBytes = 0;
  draft.totalBytes = null;
  draft.downloadProgress = null;
}

export function failInstall(draft: UpdaterState, message: string): void {
  draft.status = "error";
  draft.errorMessage = message;
  draft.dialogOpen = true;
  clearProgress(draft);
}

function fraction(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(1, Math.max(0, downloaded / total));
}

export type DownloadProgressEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export function applyDownloadEvent(draft: UpdaterState, event: DownloadProgressEvent): void {
  switch (event.event) {
    case "Started": {
      const length = event.data.contentLength;
      draft.totalBytes = typeof length === "number" && Number.isFinite(length) ? length : null;
      draft.downloadedBytes = 0;
      draft.downloadProgress = draft.totalBytes !== null && draft.totalBytes > 0 ? 0 : null;
      return;
    }
    case "Progress":
      draft.downloadedBytes = (draft.downloadedBytes ?? 0) + event.data.chunkLength;
      draft.downloadProgress = fraction(draft.downloadedBytes, draft.totalBytes);
      return;
    case "Finished":
      draft.status = "installing";
      draft.downloadedBytes = draft.totalBytes ?? draft.downloadedBytes ?? 0;
      if (draft.totalBytes !== null) draft.downloadProgress = 1;
  }
}

// Whether an update is on offer: found and not yet installed, also after an
// install failed, while the dialog still offers "Update".
export function updateOnOffer(state: Pick<UpdaterState, "status" | "availableVersion">): boolean {
  return state.status === "ready" || (state.status === "error" && state.availableVersion !== null);
}

export function menuIconVariant(updateReady: boolean): MenuIconVariant {
  return updateReady ? "update" : "default";
}

// "512 B", "1.5 KB", "1.43 MB", "2.00 GB": steps of 1024.
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes)) return "0 B";
  if (bytes < 1024) return `${bytes} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB`;
  const mb = kb / 1024;
  if (mb < 1024) return `${mb.toFixed(2)} MB`;
  return `${(mb / 1024).toFixed(2)} GB`;
}

// The byte line under the progress bar, when both counts are known and the
// total is positive: its parts for the message catalogue.
export function progressLine(
  state: Pick<UpdaterState, "downloadedBytes" | "totalBytes" | "downloadProgress">,
): { downloaded: string; total: string; percent: number | null } | null {
  const { downloadedBytes, totalBytes, downloadProgress } = state;
  if (downloadedBytes === null || totalBytes === null || !(totalBytes > 0)) return null;
  return {
    downloaded: formatBytes(downloadedBytes),
    total: formatBytes(totalBytes),
    percent: downloadProgress === null ? null : Math.round(downloadProgress * 100),
  };
}

// The release date for "Released on {date}": only when it parses.
export function releaseDateValue(date: string | null): Date | null {
  if (!date) return null;
  const value = new Date(date);
  return Number.isNaN(value.getTime()) ? null : value;
}
