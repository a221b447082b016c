// The local user and the user's preferences: their conversions between the
// interface's form and the commands' form, the defaults, and the repository
// calls. There is one local user; every record names it.
import { invoke } from "../bridge";

export const LOCAL_USER_ID = "local-user-id";

export interface User {
  id: string;
  name: string;
  bio: string | null;
  company: string | null;
  title: string | null;
  onboarded: boolean;
  preferredMicrophone: string | null;
  preferredLanguage: string | null;
  wordsThisMonth: number;
  wordsThisMonthMonth: string | null;
  wordsTotal: number;
  playInteractionChime: boolean;
  hasFinishedTutorial: boolean;
  hasMigratedPreferredMicrophone: boolean;
  cohort: string | null;
  stylingMode: string | null;
  selectedToneId: string | null;
  activeToneIds: string[] | null;
  streak?: number;
  streakRecordedAt?: string;
  referralSource?: string;
}

type Raw = Record<string, unknown>;

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const integer = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : fallback;
const flag = (value: unknown, fallback: boolean): boolean => (typeof value === "boolean" ? value : fallback);

function toneIds(value: unknown): string[] | null {
  if (Array.isArray(value)) return value.filter((id): id is string => typeof id === "string");
  if (typeof value !== "string") return null;
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : null;
  } catch {
    return null;
  }
}

export function defaultLocalUser(): User {
  return userFromReply({
    id: LOCAL_USER_ID,
    name: "",
    onboarded: true,
    playInteractionChime: true,
    hasFinishedTutorial: true,
    wordsThisMonth: 0,
    wordsTotal: 0,
  });
}

export function userFromReply(raw: Raw): User {
  const user: User = {
    id: text(raw.id) ?? LOCAL_USER_ID,
    name: text(raw.name) ?? "",
    bio: text(raw.bio) || null,
    company: text(raw.company),
    title: text(raw.title),
    onboarded: flag(raw.onboarded, false),
    preferredMicrophone: text(raw.preferredMicrophone),
    preferredLanguage: text(raw.preferredLanguage),
    wordsThisMonth: integer(raw.wordsThisMonth, 0),
    wordsThisMonthMonth: text(raw.wordsThisMonthMonth),
    wordsTotal: integer(raw.wordsTotal, 0),
    playInteractionChime: flag(raw.playInteractionChime, true),
    hasFinishedTutorial: flag(raw.hasFinishedTutorial, false),
    hasMigratedPreferredMicrophone: flag(raw.hasMigratedPreferredMicrophone, false),
    cohort: text(raw.cohort),
    stylingMode: text(raw.stylingMode),
    selectedToneId: text(raw.selectedToneId),
    activeToneIds: toneIds(raw.activeToneIds),
  };
  if (typeof raw.streak === "number") user.streak = Math.trunc(raw.streak);
  if (typeof raw.streakRecordedAt === "string") user.streakRecordedAt = raw.streakRecordedAt;
  if (typeof raw.referralSource === "string") user.referralSource = raw.referralSource;
  return user;
}

export function userToWritten(user: User): Raw {
  return {
    id: LOCAL_USER_ID,
    name: user.name,
    bio: user.bio ?? "",
    company: user.company ?? null,
    title: user.title ?? null,
    preferredMicrophone: user.preferredMicrophone ?? null,
    preferredLanguage: user.preferredLanguage ?? null,
    onboarded: user.onboarded,
    wordsThisMonth: user.wordsThisMonth,
    wordsThisMonthMonth: user.wordsThisMonthMonth ?? null,
    wordsTotal: user.wordsTotal,
    playInteractionChime: user.playInteractionChime,
    hasFinishedTutorial: user.hasFinishedTutorial,
    hasMigratedPreferredMicrophone: user.hasMigratedPreferredMicrophone,
    cohort: user.cohort ?? null,
    stylingMode: user.stylingMode ?? null,
    selectedToneId: user.selectedToneId ?? null,
    activeToneIds: user.activeToneIds ? JSON.stringify(user.activeToneIds) : null,
    streak: user.streak ?? null,
    streakRecordedAt: user.streakRecordedAt ?? null,
    referralSource: user.referralSource ?? null,
  };
}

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

function postProcessingMode(value: unknown): UserPreferences["postProcessingMode"] {
  if (value === undefined || value === null) return null;
  return value === "api" ? "api" : "none";
}

function pillVisibility(value: unknown): PillVisibility {
  return value === "hidden" || value === "persistent" ? value : "while_active";
}

const number = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export function preferencesFromReply(raw: Raw): UserPreferences {
  const dim = number(raw.dictationAudioDim);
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
    remoteReceiverPort: number(raw.remoteReceiverPort),
    remoteReceiverAutoStart: flag(raw.remoteReceiverAutoStart, false),
    dictationAudioDim: dim === null ? 1 : Math.min(1, Math.max(0, dim)),
    translationTargetLanguage: text(raw.translationTargetLanguage),
    translationEnabled: flag(raw.translationEnabled, false),
  };
}

export function preferencesToWritten(prefs: UserPreferences): Raw {
  return { ...prefs, userId: LOCAL_USER_ID, languageSwitchEnabled: false };
}

// Normalises a stored processing device: "gpu-1" reads as "gpu:1", anything
// unknown as "cpu".
export function normaliseDevice(value: string | null): string {
  const device = (value ?? "").trim().toLowerCase();
  if (!device) return "cpu";
  const dashed = /^(gpu|cpu)-(\d+)$/.exec(device);
  if (dashed) return `${dashed[1]}:${dashed[2]}`;
  if (device === "cpu" || device === "gpu" || device.startsWith("cpu:") || device.startsWith("gpu:")) return device;
  return "cpu";
}

export const userRepository = {
  async getMyUser(): Promise<User | null> {
    const reply = await invoke<Raw | null>("user_get_one", {});
    return reply ? userFromReply(reply) : null;
  },
  async setMyUser(user: User): Promise<User> {
    return userFromReply(await invoke<Raw>("user_set_one", { user: userToWritten(user) }));
  },
};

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
