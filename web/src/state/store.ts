// The one store of a window: read through selectors, changed only through
// produce-style updates so untouched branches keep their identity. Only the
// device-local switches and the colour theme survive a reload; everything
// else is rebuilt from the native side.
import { createStore, type StoreApi } from "zustand/vanilla";
import { immer } from "zustand/middleware/immer";
import type { User, UserPreferences } from "../data/user";
import type { ToastRecord } from "../features/toast/toast";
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

export interface AppState {
  userPrefs: UserPreferences | null;
  userById: Record<string, User>;
  hotkeyById: Record<string, unknown>;
  toneById: Record<string, unknown>;
  chatMessageById: Record<string, unknown>;
  chatMessageIdsByConversationId: Record<string, string[]>;
  toolInfoById: Record<string, unknown>;
  toolPermissionById: Record<string, unknown>;
  streamingMessageById: Record<string, unknown>;
  activeRecordingMode: string | null;
  translationTargetOverride: string | null;
  pillConversationId: string | null;
  assistantInputMode: "voice" | "type";
  keysHeld: string[];
  overlayPhase: string;
  audioLevels: number[];
  permissions: { microphone: PermissionState; accessibility: PermissionState };
  hotkeyStrategy: string | null;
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
  // Dictation road: hotkey capture, the language of the running recording,
  // and the records a dictation reads (dictionary, application targets) and
  // writes (the history list, newest first).
  isRecordingHotkey: boolean;
  dictationLanguageOverride: string | null;
  termById: Record<string, unknown>;
  appTargetById: Record<string, unknown>;
  transcriptionById: Record<string, unknown>;
  transcriptions: { transcriptionIds: string[] };
}

export type AppStore = StoreApi<AppState> & {
  setState(updater: (draft: AppState) => void): void;
};

function initialState(): AppState {
  return {
    userPrefs: null,
    userById: {},
    hotkeyById: {},
    toneById: {},
    chatMessageById: {},
    chatMessageIdsByConversationId: {},
    toolInfoById: {},
    toolPermissionById: {},
    streamingMessageById: {},
    activeRecordingMode: null,
    translationTargetOverride: null,
    pillConversationId: null,
    assistantInputMode: "voice",
    keysHeld: [],
    overlayPhase: "idle",
    audioLevels: [],
    permissions: { microphone: null, accessibility: null },
    hotkeyStrategy: null,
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
    local: {
      assistantModeEnabled: false,
      powerModeEnabled: false,
      screenContextEnabled: true,
      localUserId: crypto.randomUUID(),
    },
    // Dictation road.
    isRecordingHotkey: false,
    dictationLanguageOverride: null,
    termById: {},
    appTargetById: {},
    transcriptionById: {},
    transcriptions: { transcriptionIds: [] },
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
