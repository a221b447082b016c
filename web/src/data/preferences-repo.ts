// The user's preferences: the record's interface form with the defaults used
// when no record exists yet, its conversions, the repository calls, and how a
// loaded or saved record fills the settings state (the transcription route,
// post-processing and agent mode). The native write replaces the whole row,
// so every save sends every field.
import { invoke } from "../bridge";
import { LOCAL_USER_ID, flag, number, text, type Raw } from "./convert";

export type PillVisibility = "hidden" | "while_active" | "persistent";

export interface UserPreferences {
  userId: string;
  transcriptionMode: string;
  transcriptionApiKeyId: string | null;
  transcriptionDevice: string | null;
  transcriptionModelSize: string | null;
  postProcessingMode: "none" | "api" | null;
  postProcessingApiKeyId: string | null;
  postProcessingOllamaUrl: string | null;
  postProcessingOllamaModel: string | null;
  activeToneId: string | null;
  gotStartedAt: number | null;
  gpuEnumerationEnabled: boolean;
  agentMode: string | null;
  agentModeApiKeyId: string | null;
  openclawGatewayUrl: string | null;
  openclawToken: string | null;
  lastSeenFeature: string | null;
  isEnterprise: boolean;
  preferredMicrophone: string | null;
  ignoreUpdateDialog: boolean;
  incognitoModeEnabled: boolean;
  incognitoModeIncludeInStats: boolean;
  dictationPillVisibility: PillVisibility;
  realtimeOutputEnabled: boolean;
  remoteOutputEnabled: boolean;
  remoteTargetDeviceId: string | null;
  remoteReceiverPort: number | null;
  remoteReceiverAutoStart: boolean;
  dictationAudioDim: number;
  translationTargetLanguage: string | null;
  translationEnabled: boolean;
}

export function defaultPreferences(): UserPreferences {
  return preferencesFromReply({ transcriptionMode: "local", postProcessingMode: "none" });
}

// Any stored mode but "api" (an old "ollama" among them) reads as "none"; a
// missing one stays unset.
function postProcessingMode(value: unknown): UserPreferences["postProcessingMode"] {
  if (value === undefined || value === null) return null;
  return value === "api" ? "api" : "none";
}

function pillVisibility(value: unknown): PillVisibility {
  return value === "hidden" || value === "persistent" ? value : "while_active";
}

export function preferencesFromReply(raw: Raw): UserPreferences {
  const dim = number(raw.dictationAudioDim);
  const port = number(raw.remoteReceiverPort);
  return {
    userId: LOCAL_USER_ID,
    transcriptionMode: text(raw.transcriptionMode) ?? "local",
    transcriptionApiKeyId: text(raw.transcriptionApiKeyId),
    transcriptionDevice: text(raw.transcriptionDevice),
    transcriptionModelSize: text(raw.transcriptionModelSize),
    postProcessingMode: postProcessingMode(raw.postProcessingMode),
    postProcessingApiKeyId: text(raw.postProcessingApiKeyId),
    postProcessingOllamaUrl: text(raw.postProcessingOllamaUrl),
    postProcessingOllamaModel: text(raw.postProcessingOllamaModel),
    activeToneId: text(raw.activeToneId),
    gotStartedAt: number(raw.gotStartedAt),
    gpuEnumerationEnabled: flag(raw.gpuEnumerationEnabled, false),
    agentMode: text(raw.agentMode),
    agentModeApiKeyId: text(raw.agentModeApiKeyId),
    openclawGatewayUrl: text(raw.openclawGatewayUrl),
    openclawToken: text(raw.openclawToken),
    lastSeenFeature: text(raw.lastSeenFeature),
    isEnterprise: flag(raw.isEnterprise, false),
    preferredMicrophone: text(raw.preferredMicrophone),
    ignoreUpdateDialog: flag(raw.ignoreUpdateDialog, false),
    incognitoModeEnabled: flag(raw.incognitoModeEnabled, false),
    incognitoModeIncludeInStats: flag(raw.incognitoModeIncludeInStats, false),
    dictationPillVisibility: pillVisibility(raw.dictationPillVisibility),
    realtimeOutputEnabled: flag(raw.realtimeOutputEnabled, false),
    remoteOutputEnabled: flag(raw.remoteOutputEnabled, false),
    remoteTargetDeviceId: text(raw.remoteTargetDeviceId),
    remoteReceiverPort: port === null ? null : Math.trunc(port),
    remoteReceiverAutoStart: flag(raw.remoteReceiverAutoStart, false),
    dictationAudioDim: dim === null ? 1 : Math.min(1, Math.max(0, dim)),
    translationTargetLanguage: text(raw.translationTargetLanguage),
    translationEnabled: flag(raw.translationEnabled, false),
  };
}

// Every field, null for missing values, plus the fixed values of the fields
// the interface does not manage. The additional dictation languages are not
// sent.
export function preferencesToWritten(prefs: UserPreferences): Raw {
  const written: Raw = {};
  for (const [key, value] of Object.entries(prefs)) written[key] = value ?? null;
  return {
    ...written,
    userId: LOCAL_USER_ID,
    languageSwitchEnabled: false,
    secondaryDictationLanguage: null,
    activeDictationLanguage: "primary",
    useNewBackend: true,
  };
}

// Normalises a stored processing device: "gpu-1" reads as "gpu:1", anything
// unknown as "cpu".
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

export const preferencesRepository = {
  async getUserPreferences(): Promise<UserPreferences | null> {
    const reply = await invoke<Raw | null>("user_preferences_get", { args: { userId: LOCAL_USER_ID } });
    return reply ? preferencesFromReply(reply) : null;
  },
  async setUserPreferences(prefs: UserPreferences): Promise<UserPreferences> {
    return preferencesFromReply(
      await invoke<Raw>("user_preferences_set", { preferences: preferencesToWritten(prefs) }),
    );
  },
};
