// The transcription slice of the settings state: which route the user chose,
// the local device and model, and what the local helpers last reported. Kept
// free of other imports of the feature so any of its modules can use it.
import { initialLocalProbe, type LocalProbe } from "../../state/transcription-readiness";

export type TranscriptionModeSetting = "local" | "api";

// The two builds of the local helper.
export type HelperMode = "cpu" | "gpu";

export const LOCAL_MODEL_NAMES = ["tiny", "base", "small", "medium", "turbo", "large"] as const;
export type LocalModelName = (typeof LOCAL_MODEL_NAMES)[number];

export interface LocalDevice {
  id: string;
  name: string;
  mode: "cpu" | "gpu";
  [field: string]: unknown;
}

export interface ModelStatus {
  downloaded: boolean;
  valid: boolean;
  validationError?: string;
}

export interface DownloadJob {
  jobId: string;
  status: "pending" | "running" | "completed" | "failed";
  error?: string;
  progress?: number;
  bytesDownloaded?: number;
  totalBytes?: number;
}

export interface LocalModelManagement {
  modelStatuses: Record<LocalModelName, ModelStatus | null>;
  modelStatusesLoading: boolean;
  modelStatusesLoaded: boolean;
  modelDownloads: Partial<Record<LocalModelName, DownloadJob>>;
  modelDeletes: Partial<Record<LocalModelName, boolean>>;
}

export interface TranscriptionSettingsState {
  mode: string;
  selectedApiKeyId: string | null;
  device: string;
  modelSize: string;
  gpuEnumerationEnabled: boolean;
  availableDevices: LocalDevice[];
  availableDevicesLoading: boolean;
  localModelManagement: LocalModelManagement;
  localProbe: LocalProbe;
}

export function emptyModelStatuses(): Record<LocalModelName, ModelStatus | null> {
  return { tiny: null, base: null, small: null, medium: null, turbo: null, large: null };
}

export function initialTranscriptionSettings(): TranscriptionSettingsState {
  return {
    mode: "local",
    selectedApiKeyId: null,
    device: "cpu",
    modelSize: "tiny",
    gpuEnumerationEnabled: false,
    availableDevices: [],
    availableDevicesLoading: false,
    localModelManagement: {
      modelStatuses: emptyModelStatuses(),
      modelStatusesLoading: false,
      modelStatusesLoaded: false,
      modelDownloads: {},
      modelDeletes: {},
    },
    localProbe: initialLocalProbe(),
  };
}

// The slice as this feature reads it: the store declares the helper-reported
// parts loosely, and only this feature writes them, with the types above.
export function transcriptionSlice(state: { settings: { aiTranscription: unknown } }): TranscriptionSettingsState {
  return state.settings.aiTranscription as TranscriptionSettingsState;
}
