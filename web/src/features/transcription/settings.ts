// The transcription settings: the device and model-name rules and the four
// setters (store first, then the preferences record through the data
// layer's serial save, which also refills the slice from the saved record).
import { isGpuDevice, normaliseDevice, type UserPreferences } from "../../data/user";
import { updatePreferences } from "../../state/user-sync";
import type { AppState, AppStore } from "../../state/store";
import { LOCAL_MODEL_NAMES, type LocalModelName } from "./settings-state";

export const PREFERENCES_FAILURE = "Failed to save AI preferences. Please try again.";

// The device rules are the data layer's, which applies them to loaded records.
export { normaliseDevice, isGpuDevice };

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

export type PreferencesWriter = (
  store: AppStore,
  change: (prefs: UserPreferences) => void,
  failureText: string,
) => Promise<unknown>;

let writer: PreferencesWriter = updatePreferences;

async function save(store: AppStore, change: (prefs: UserPreferences) => void, failureText: string): Promise<void> {
  await writer(store, change, failureText);
}

// Tests replace the data layer's writer; null restores it.
export function setPreferencesWriter(replacement: PreferencesWriter | null): void {
  writer = replacement ?? updatePreferences;
}

function setSlice(store: AppStore, change: (slice: AppState["settings"]["aiTranscription"]) => void): void {
  store.setState((draft) => change(draft.settings.aiTranscription));
}

export function setTranscriptionMode(store: AppStore, mode: string): Promise<void> {
  setSlice(store, (slice) => void (slice.mode = mode));
  return save(store, (prefs) => void (prefs.transcriptionMode = mode), PREFERENCES_FAILURE);
}

export function setTranscriptionApiKey(store: AppStore, apiKeyId: string | null): Promise<void> {
  setSlice(store, (slice) => void (slice.selectedApiKeyId = apiKeyId));
  return save(store, (prefs) => void (prefs.transcriptionApiKeyId = apiKeyId), PREFERENCES_FAILURE);
}

export function setTranscriptionDevice(store: AppStore, value: string): Promise<void> {
  const device = normaliseDevice(value);
  const gpu = isGpuDevice(device);
  setSlice(store, (slice) => {
    slice.device = device;
    slice.gpuEnumerationEnabled = gpu;
  });
  return save(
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
  return save(store, (prefs) => void (prefs.transcriptionModelSize = model), PREFERENCES_FAILURE);
}


