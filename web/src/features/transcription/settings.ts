// The transcription settings: the device and model-name rules, the four
// setters (store first, then the preferences record), and how a loaded
// preferences record fills the slice.
import { logger } from "../../bridge";
import { preferencesRepository, defaultPreferences, type UserPreferences } from "../../data/user";
import { showSnackbar, errorText } from "../../core/snackbar";
import type { AppState, AppStore } from "../../state/store";
import { LOCAL_MODEL_NAMES, type LocalModelName, type TranscriptionSettingsState } from "./settings-state";

export const PREFERENCES_FAILURE = "Failed to save AI preferences. Please try again.";

export function normaliseDevice(value: string | null | undefined): string {
  const device = (value ?? "").trim().toLowerCase();
  if (!device) return "cpu";
  const dashed = /^(gpu|cpu)-(\d+)$/.exec(device);
  if (dashed) return `${dashed[1]}:${dashed[2]}`;
  if (device === "cpu" || device === "gpu" || device.startsWith("cpu:") || device.startsWith("gpu:")) return device;
  return "cpu";
}

export function isGpuDevice(value: string | null | undefined): boolean {
  const device = (value ?? "").trim().toLowerCase();
  return device === "gpu" || device.startsWith("gpu:") || device.startsWith("gpu-");
}

// The device id the helper is told about: only a numbered device names one.
export function helperDeviceId(value: string | null | undefined): string | null {
  const device = normaliseDevice(value);
  return device.includes(":") ? device : null;
}

const MODEL_ALIASES: Record<string, LocalModelName> = {
  tiny: "tiny",
  "tiny.en": "tiny",
  base: "base",
  "base.en": "base",
  small: "small",
  "small.en": "small",
  medium: "medium",
  "medium.en": "medium",
  large: "large",
  "large-v3": "large",
  turbo: "turbo",
  "large-turbo": "turbo",
  large_v3_turbo: "turbo",
  "large-v3-turbo": "turbo",
};

export function normaliseModelSize(value: string | null | undefined): LocalModelName {
  return MODEL_ALIASES[(value ?? "").trim().toLowerCase()] ?? "tiny";
}

export { LOCAL_MODEL_NAMES };

// Fills the slice from a preferences record (loaded or just saved).
export function applyPreferencesToTranscription(slice: TranscriptionSettingsState, prefs: UserPreferences): void {
  slice.mode = prefs.transcriptionMode || "local";
  slice.selectedApiKeyId = prefs.transcriptionApiKeyId;
  slice.device = normaliseDevice(prefs.transcriptionDevice);
  slice.modelSize = prefs.transcriptionModelSize || "tiny";
  slice.gpuEnumerationEnabled =
    (prefs.gpuEnumerationEnabled as boolean | null | undefined) ?? isGpuDevice(prefs.transcriptionDevice);
}

export type PreferencesWriter = (
  store: AppStore,
  change: (prefs: UserPreferences) => void,
  failureText: string,
) => Promise<void>;

// Saves a change of the preferences record and stores the reply. The data
// layer's own writer replaces this one when it is installed.
export const savePreferences: PreferencesWriter = async (store, change, failureText) => {
  let current = store.getState().userPrefs;
  if (!current) {
    try {
      current = await preferencesRepository.getUserPreferences();
    } catch (error) {
      logger.error(`Failed to load existing preferences before update: ${errorText(error)}`);
      showSnackbar(store, failureText, { mode: "error" });
      throw error;
    }
  }
  const next = structuredClone(current ?? defaultPreferences());
  change(next);
  try {
    const saved = await preferencesRepository.setUserPreferences(next);
    store.setState((draft) => {
      draft.userPrefs = saved;
      applyPreferencesToTranscription(draft.settings.aiTranscription, saved);
    });
  } catch (error) {
    logger.error(`Failed to update user preferences: ${errorText(error)}`);
    showSnackbar(store, failureText, { mode: "error" });
    throw error;
  }
};

let writer: PreferencesWriter = savePreferences;

export function setPreferencesWriter(replacement: PreferencesWriter | null): void {
  writer = replacement ?? savePreferences;
}

function setSlice(store: AppStore, change: (slice: TranscriptionSettingsState) => void): void {
  store.setState((draft) => change(draft.settings.aiTranscription));
}

export function setTranscriptionMode(store: AppStore, mode: string): Promise<void> {
  setSlice(store, (slice) => void (slice.mode = mode));
  return writer(store, (prefs) => void (prefs.transcriptionMode = mode), PREFERENCES_FAILURE);
}

export function setTranscriptionApiKey(store: AppStore, apiKeyId: string | null): Promise<void> {
  setSlice(store, (slice) => void (slice.selectedApiKeyId = apiKeyId));
  return writer(store, (prefs) => void (prefs.transcriptionApiKeyId = apiKeyId), PREFERENCES_FAILURE);
}

export function setTranscriptionDevice(store: AppStore, value: string): Promise<void> {
  const device = normaliseDevice(value);
  const gpu = isGpuDevice(device);
  setSlice(store, (slice) => {
    slice.device = device;
    slice.gpuEnumerationEnabled = gpu;
  });
  return writer(
    store,
    (prefs) => {
      prefs.transcriptionDevice = device;
      prefs.gpuEnumerationEnabled = gpu;
    },
    PREFERENCES_FAILURE,
  );
}

export function setTranscriptionModelSize(store: AppStore, value: string): Promise<void> {
  const model = normaliseModelSize(value);
  setSlice(store, (slice) => void (slice.modelSize = model));
  return writer(store, (prefs) => void (prefs.transcriptionModelSize = model), PREFERENCES_FAILURE);
}

export function transcriptionSettings(state: AppState): TranscriptionSettingsState {
  return state.settings.aiTranscription;
}
