// The one store of a window: read through selectors, changed only through
// produce-style updates so untouched branches keep their identity. Only the
// device-local switches and the colour theme survive a reload; everything
// else is rebuilt from the native side.
import { createStore, type StoreApi } from "zustand/vanilla";
import { immer } from "zustand/middleware/immer";
import type { User, UserPreferences } from "../data/user";
import type { Term } from "../data/term-repo";
import type { Hotkey } from "../data/hotkey-repo";
import type { ApiKey } from "../data/api-key-repo";
import type { Tone } from "../data/tone-repo";
import type { AppTarget } from "../data/app-target-repo";
import type { PairedRemoteDevice } from "../data/paired-device-repo";
import type { Transcription } from "../data/transcription-repo";
import type { Conversation } from "../data/conversation-repo";
import type { ChatMessage } from "../data/chat-message-repo";
import type { RemoteReceiverStatus } from "../data/remote-receiver-repo";
import type { ToastRecord } from "./toast-record";
import type { AgentRunState } from "./agent-types";
import type { PortalShortcuts } from "./portal-shortcuts";
import { initialLocalProbe, type LocalProbe, type TranscriptionReadiness } from "./transcription-readiness";
import { readFlag, readItem, removeItem, writeJson } from "../core/storage";

export const PERSIST_KEY = "lorvo-local-state";
const LEGACY_FLAGS = {
  assistantModeEnabled: "lorvo:assistant-mode-enabled",
  powerModeEnabled: "lorvo:power-mode-enabled",
} as const;

export type ColorTheme = "signal" | "ember";
export type PermissionState = string | null;

export interface LocalState {
  assistantModeEnabled: boolean;
  powerModeEnabled: boolean;
  screenContextEnabled: boolean;
  localUserId: string;
}

// The status of the last load of a list.
export type LoadStatus = "idle" | "loading" | "success" | "error";

export const LOCAL_MODEL_IDS = ["tiny", "base", "small", "medium", "turbo", "large"] as const;

// The transcription settings: five fields mirror the preferences, the rest
// are the local devices and model states.
export interface AiTranscriptionState {
  mode: string;
  modelSize: string;
  device: string;
  availableDevices: unknown[];
  availableDevicesLoading: boolean;
  selectedApiKeyId: string | null;
  gpuEnumerationEnabled: boolean;
  localModelManagement: {
    modelStatuses: Record<string, unknown | null>;
    modelStatusesLoading: boolean;
    modelStatusesLoaded: boolean;
    modelDownloads: Record<string, unknown>;
    modelDeletes: Record<string, unknown>;
  };
  localProbe: LocalProbe;
}

// The settings dialogs, each opened by its flag (see app/dialogs.tsx).
export const DIALOG_FLAGS = [
  "microphoneDialogOpen",
  "audioDialogOpen",
  "shortcutsDialogOpen",
  "clearLocalDataDialogOpen",
  "profileDialogOpen",
  "agentModeDialogOpen",
  "moreSettingsDialogOpen",
  "multiDeviceDialogOpen",
  "dictationLanguageDialogOpen",
  "appKeybindingsDialogOpen",
  "diagnosticsDialogOpen",
] as const;
export type DialogFlag = (typeof DIALOG_FLAGS)[number];

export interface SettingsState extends Record<DialogFlag, boolean> {
  autoLaunchEnabled: boolean;
  autoLaunchStatus: LoadStatus;
  aiTranscription: AiTranscriptionState;
  aiPostProcessing: { mode: string; selectedApiKeyId: string | null };
  agentMode: {
    mode: string;
    selectedApiKeyId: string | null;
    openclawGatewayUrl: string | null;
    openclawToken: string | null;
  };
  // Key ids, newest first.
  apiKeys: string[];
  apiKeysStatus: LoadStatus;
  // Hotkey ids in the order the native list gave them.
  hotkeyIds: string[];
  hotkeysStatus: LoadStatus;
  // Language-model key settings: OpenRouter's model and provider lists.
  openRouterModels: { id: string; name?: string }[];
  openRouterModelsStatus: LoadStatus;
  openRouterProviders: { slug: string; name?: string }[];
  openRouterProvidersStatus: LoadStatus;
  openRouterSearchQuery: string;
}

export interface TranscriptionsState {
  transcriptionIds: string[];
  status: LoadStatus;
  hasMore: boolean;
  loadingMore: boolean;
  totalCount: number;
  detailsDialogOpen: boolean;
  detailsDialogTranscriptionId: string | null;
  retranscribeDialogOpen: boolean;
  retranscribeDialogTranscriptionId: string | null;
  retranscribingIds: string[];
}

// The update flow (features/updater): what the last check found and how far
// its install got.
export type UpdaterStatus = "idle" | "checking" | "ready" | "downloading" | "installing" | "error";

export interface UpdaterState {
  dialogOpen: boolean;
  status: UpdaterStatus;
  lastUpdateVersion: string | null;
  currentVersion: string | null;
  availableVersion: string | null;
  releaseDate: string | null;
  releaseNotes: string | null;
  manualInstallerUrl: string | null;
  requiresManualInstall: boolean;
  downloadedBytes: number | null;
  totalBytes: number | null;
  // 0..1 while known.
  downloadProgress: number | null;
  errorMessage: string | null;
  // Milliseconds since the epoch; the dialog does not open by itself before.
  dismissedUntil: number | null;
}

export function initialUpdater(): UpdaterState {
  return {
    dialogOpen: false,
    status: "idle",
    lastUpdateVersion: null,
    currentVersion: null,
    availableVersion: null,
    releaseDate: null,
    releaseNotes: null,
    manualInstallerUrl: null,
    requiresManualInstall: false,
    downloadedBytes: null,
    totalBytes: null,
    downloadProgress: null,
    errorMessage: null,
    dismissedUntil: null,
  };
}

export interface AppState {
  userPrefs: UserPreferences | null;
  userById: Record<string, User>;
  termById: Record<string, Term>;
  hotkeyById: Record<string, Hotkey>;
  apiKeyById: Record<string, ApiKey>;
  toneById: Record<string, Tone>;
  appTargetById: Record<string, AppTarget>;
  pairedRemoteDeviceById: Record<string, PairedRemoteDevice>;
  transcriptionById: Record<string, Transcription>;
  conversationById: Record<string, Conversation>;
  chatMessageById: Record<string, ChatMessage>;
  chatMessageIdsByConversationId: Record<string, string[]>;
  toolInfoById: Record<string, unknown>;
  toolPermissionById: Record<string, unknown>;
  streamingMessageById: Record<string, unknown>;
  remoteReceiverStatus: RemoteReceiverStatus | null;
  activeRecordingMode: string | null;
  // Stopped dictations whose text has not gone out yet; the cancel hotkey
  // still reaches them.
  dictationsAwaitingOutput: number;
  translationTargetOverride: string | null;
  pillConversationId: string | null;
  assistantInputMode: "voice" | "type";
  overlayPhase: string;
  audioLevels: number[];
  permissions: { microphone: PermissionState; accessibility: PermissionState };
  hotkeyStrategy: string | null;
  // What the desktop bound where its portal serves the shortcuts.
  portalShortcuts: PortalShortcuts | null;
  supportsAppDetection: boolean;
  supportsPasteKeybinds: boolean;
  auth: unknown;
  onboarding: unknown;
  enterpriseConfig: unknown;
  initialized: boolean;
  isEnterprise: boolean;
  colorTheme: ColorTheme;
  snackbarMessage: string;
  snackbarCounter: number;
  snackbarMode: "info" | "error" | "success";
  snackbarDuration: number;
  currentToast: ToastRecord | null;
  local: LocalState;
  settings: SettingsState;
  transcriptions: TranscriptionsState;
  dictionary: { termIds: string[]; status: LoadStatus };
  tones: { selectedToneId: string | null; isCreating: boolean; viewingToneId: string | null; viewingToneOpen: boolean };
  toneEditor: {
    open: boolean;
    mode: "create" | "edit";
    toneId: string | null;
    targetId: string | null;
    duplicateOfToneId: string | null;
  };
  chat: { conversationIds: string[]; status: LoadStatus };
  // Dictation road: hotkey capture suspends matching; the language of the
  // running recording.
  isRecordingHotkey: boolean;
  dictationLanguageOverride: string | null;
  // Agent mode: the state of each running agent, by conversation.
  agentStateByConversationId: Record<string, AgentRunState>;
  updater: UpdaterState;
  // Whether a dictation on the chosen route can be transcribed now, and if
  // not, why: Home and the pill say it. Worked out in "main".
  transcriptionReadiness: TranscriptionReadiness;
}

export type AppStore = StoreApi<AppState> & {
  setState(updater: (draft: AppState) => void): void;
};

export function initialSettings(): SettingsState {
  return {
    ...(Object.fromEntries(DIALOG_FLAGS.map((flag) => [flag, false])) as Record<DialogFlag, boolean>),
    autoLaunchEnabled: false,
    autoLaunchStatus: "idle",
    aiTranscription: {
      mode: "local",
      modelSize: "tiny",
      device: "cpu",
      availableDevices: [],
      availableDevicesLoading: false,
      selectedApiKeyId: null,
      gpuEnumerationEnabled: false,
      localModelManagement: {
        modelStatuses: Object.fromEntries(LOCAL_MODEL_IDS.map((id) => [id, null])),
        modelStatusesLoading: false,
        modelStatusesLoaded: false,
        modelDownloads: {},
        modelDeletes: {},
      },
      localProbe: initialLocalProbe(),
    },
    aiPostProcessing: { mode: "none", selectedApiKeyId: null },
    agentMode: { mode: "none", selectedApiKeyId: null, openclawGatewayUrl: null, openclawToken: null },
    apiKeys: [],
    apiKeysStatus: "idle",
    hotkeyIds: [],
    hotkeysStatus: "idle",
    // Language-model key settings
    openRouterModels: [],
    openRouterModelsStatus: "idle",
    openRouterProviders: [],
    openRouterProvidersStatus: "idle",
    openRouterSearchQuery: "",
  };
}

export function initialTranscriptions(): TranscriptionsState {
  return {
    transcriptionIds: [],
    status: "idle",
    hasMore: false,
    loadingMore: false,
    totalCount: 0,
    detailsDialogOpen: false,
    detailsDialogTranscriptionId: null,
    retranscribeDialogOpen: false,
    retranscribeDialogTranscriptionId: null,
    retranscribingIds: [],
  };
}

function initialState(): AppState {
  return {
    userPrefs: null,
    userById: {},
    termById: {},
    hotkeyById: {},
    apiKeyById: {},
    toneById: {},
    appTargetById: {},
    pairedRemoteDeviceById: {},
    transcriptionById: {},
    conversationById: {},
    chatMessageById: {},
    chatMessageIdsByConversationId: {},
    toolInfoById: {},
    toolPermissionById: {},
    streamingMessageById: {},
    remoteReceiverStatus: null,
    activeRecordingMode: null,
    dictationsAwaitingOutput: 0,
    translationTargetOverride: null,
    pillConversationId: null,
    assistantInputMode: "voice",
    overlayPhase: "idle",
    audioLevels: [],
    permissions: { microphone: null, accessibility: null },
    hotkeyStrategy: null,
    portalShortcuts: null,
    supportsAppDetection: true,
    supportsPasteKeybinds: true,
    auth: null,
    onboarding: null,
    enterpriseConfig: null,
    initialized: false,
    isEnterprise: false,
    colorTheme: "signal",
    snackbarMessage: "",
    snackbarCounter: 0,
    snackbarMode: "info",
    snackbarDuration: 3000,
    currentToast: null,
    transcriptionReadiness: { kind: "checking" },
    local: {
      assistantModeEnabled: false,
      powerModeEnabled: false,
      screenContextEnabled: true,
      localUserId: crypto.randomUUID(),
    },
    settings: initialSettings(),
    transcriptions: initialTranscriptions(),
    dictionary: { termIds: [], status: "idle" },
    tones: { selectedToneId: null, isCreating: false, viewingToneId: null, viewingToneOpen: false },
    toneEditor: { open: false, mode: "create", toneId: null, targetId: null, duplicateOfToneId: null },
    chat: { conversationIds: [], status: "idle" },
    // Dictation road.
    isRecordingHotkey: false,
    dictationLanguageOverride: null,
    // Agent mode.
    agentStateByConversationId: {},
    updater: initialUpdater(),
  };
}

// The persisted copy read over the initial values. Unknown or mistyped
// fields are ignored so a damaged copy cannot break the start.
function readPersisted(state: AppState): void {
  const text = readItem(PERSIST_KEY);
  if (text === null) return;
  let saved: unknown;
  try {
    saved = JSON.parse(text);
  } catch {
    return;
  }
  if (typeof saved !== "object" || saved === null) return;
  const { local, colorTheme } = saved as { local?: Partial<LocalState>; colorTheme?: unknown };
  if (colorTheme === "signal" || colorTheme === "ember") state.colorTheme = colorTheme;
  if (local && typeof local === "object") {
    for (const key of ["assistantModeEnabled", "powerModeEnabled", "screenContextEnabled"] as const) {
      if (typeof local[key] === "boolean") state.local[key] = local[key];
    }
    if (typeof local.localUserId === "string" && local.localUserId) state.local.localUserId = local.localUserId;
  }
}

function migrateLegacyFlags(state: AppState): void {
  for (const [field, key] of Object.entries(LEGACY_FLAGS) as [keyof typeof LEGACY_FLAGS, string][]) {
    if (readItem(key) === null) continue;
    state.local[field] = readFlag(key);
    removeItem(key);
  }
}

// `persists` is true only in "main": the overlays get no `local` slice
// through the mirror, so a copy they saved would replace newer settings.
export function createAppStore(options: { persists: boolean }): AppStore {
  const start = initialState();
  readPersisted(start);
  if (options.persists) migrateLegacyFlags(start);
  const store = createStore<AppState>()(immer(() => start)) as unknown as AppStore;
  if (options.persists) {
    const save = (state: AppState) => writeJson(PERSIST_KEY, { local: state.local, colorTheme: state.colorTheme });
    save(store.getState());
    store.subscribe((state, previous) => {
      if (state.local !== previous.local || state.colorTheme !== previous.colorTheme) save(state);
    });
  }
  return store;
}

// Event effects of the main window and the pill.
export function applyOverlayPhase(draft: AppState, phase: string): void {
  draft.overlayPhase = phase;
  if (phase !== "recording") draft.audioLevels = [];
}

export function applyRecordingLevels(draft: AppState, levels: unknown): void {
  const list = Array.isArray(levels) ? levels : [];
  draft.audioLevels = list.map((level) => (typeof level === "number" && Number.isFinite(level) ? level : 0));
}
