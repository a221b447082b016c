// The settings slice's share of the user's preferences: what a loaded or
// saved preferences record sets in the store.
import { isGpuDevice, normaliseDevice, type UserPreferences } from "../data/preferences-repo";
import type { AppState } from "./store";

// Fills the settings state from a loaded or saved record (none: the
// defaults). Only the fields the preferences own are touched; the device
// lists and model states of the transcription slice stay.
export function applyPreferencesToSettings(draft: AppState, prefs: UserPreferences | null): void {
  const transcription = draft.settings.aiTranscription;
  transcription.mode = prefs?.transcriptionMode || "local";
  transcription.selectedApiKeyId = prefs?.transcriptionApiKeyId ?? null;
  transcription.device = normaliseDevice(prefs?.transcriptionDevice);
  transcription.modelSize = prefs?.transcriptionModelSize || "tiny";
  transcription.gpuEnumerationEnabled = prefs?.gpuEnumerationEnabled ?? isGpuDevice(transcription.device);

  draft.settings.aiPostProcessing.mode = prefs?.postProcessingMode ?? "none";
  draft.settings.aiPostProcessing.selectedApiKeyId = prefs?.postProcessingApiKeyId ?? null;

  draft.settings.agentMode = {
    mode: prefs?.agentMode || "none",
    selectedApiKeyId: prefs?.agentModeApiKeyId ?? null,
    openclawGatewayUrl: prefs?.openclawGatewayUrl ?? null,
    openclawToken: prefs?.openclawToken ?? null,
  };
}
