// Decisions of the local settings panel: the offered models with their
// labels, which device to keep after the list is read, which model to
// select when the chosen one is not ready, and the download progress text.
import type { DownloadJob, LocalDevice, LocalModelName, ModelStatus } from "../settings-state";
import { LOCAL_MODEL_NAMES } from "../settings-state";
import { normaliseDevice } from "../settings";
import { browserLocale, formatMessage } from "../../../i18n";

export const MODEL_OPTIONS: { model: LocalModelName; label: string; hint: string }[] = [
  { model: "tiny", label: "Whisper Tiny (77 MB)", hint: "Fastest, lowest accuracy" },
  { model: "base", label: "Whisper Base (148 MB)", hint: "Great balance of speed and accuracy" },
  { model: "small", label: "Whisper Small (488 MB)", hint: "Recommended with GPU acceleration" },
  { model: "medium", label: "Whisper Medium (1.53 GB)", hint: "Balanced quality and speed" },
  { model: "turbo", label: "Whisper Large v3 Turbo (1.6 GB)", hint: "Fast large model, great accuracy" },
  { model: "large", label: "Whisper Large v3 (3.1 GB)", hint: "Highest accuracy, requires GPU" },
];

export function isModelReady(status: ModelStatus | null | undefined): boolean {
  return Boolean(status?.downloaded && status.valid);
}

// The device to keep after the list is read: the current one when listed,
// else the first of the preferred kind, else the other kind, else "cpu".
export function chooseDevice(current: string, devices: LocalDevice[]): string {
  const device = normaliseDevice(current);
  if (devices.some((d) => normaliseDevice(d.id) === device)) return device;
  const first = (mode: "cpu" | "gpu") => devices.find((d) => d.mode === mode)?.id;
  const picked = device.startsWith("gpu") ? (first("gpu") ?? first("cpu")) : (first("cpu") ?? first("gpu"));
  return picked ? normaliseDevice(picked) : "cpu";
}

export function firstReadyModel(statuses: Partial<Record<string, ModelStatus | null>>): LocalModelName | null {
  return LOCAL_MODEL_NAMES.find((model) => isModelReady(statuses[model])) ?? null;
}

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "0 B";
  if (bytes < 1024) return `${bytes.toFixed(0)} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB`;
  const mb = kb / 1024;
  if (mb < 1024) return `${mb.toFixed(2)} MB`;
  return `${(mb / 1024).toFixed(2)} GB`;
}

// In the interface's language: "5 %" and "von" in German.
export function downloadProgressText(job: DownloadJob): string {
  const parts: string[] = [];
  if (typeof job.progress === "number") {
    const percent = new Intl.NumberFormat(browserLocale(), { style: "percent", maximumFractionDigits: 0 });
    parts.push(percent.format(Math.round(Math.min(1, Math.max(0, job.progress)) * 100) / 100));
  }
  if ((job.totalBytes ?? 0) > 0)
    parts.push(
      formatMessage(
        { id: "downloaded_of_total", defaultMessage: "{downloaded} of {total}" },
        { downloaded: formatBytes(job.bytesDownloaded ?? 0), total: formatBytes(job.totalBytes) },
      ),
    );
  else if ((job.bytesDownloaded ?? 0) > 0) parts.push(formatBytes(job.bytesDownloaded));
  return parts.join(" • ");
}

export function deviceLabel(device: LocalDevice): string {
  return `${device.mode === "gpu" ? "GPU" : "CPU"} • ${device.name}`;
}
