// Which combos belong to which action (the user's stored hotkeys, else the
// platform default), when an action may fire, and the list handed to the
// keyboard listener so it swallows the keys of enabled combos.
import { invoke, logger } from "../../bridge";
import type { AppState } from "../../state/store";
import { LOCAL_USER_ID } from "../../data/user";
import { defaultHotkey, isModifierOnlyCombo, type Combo, type Platform } from "./keys";

export const DICTATE = "dictate";
export const AGENT_DICTATE = "agent-dictate";
export const SWITCH_STYLE = "switch-writing-style";
export const CANCEL = "cancel-transcription";
export const OPEN_CHAT = "open-chat";
export const LANGUAGE_PREFIX = "additional-language:";

export interface HotkeyRecord {
  id: string;
  actionName: string;
  keys: string[];
}

function asHotkey(value: unknown): HotkeyRecord | null {
  const raw = value as Partial<HotkeyRecord> | null;
  if (!raw || typeof raw.actionName !== "string" || !Array.isArray(raw.keys)) return null;
  return {
    id: typeof raw.id === "string" ? raw.id : "",
    actionName: raw.actionName,
    keys: raw.keys.filter((key): key is string => typeof key === "string"),
  };
}

export function storedHotkeys(state: Pick<AppState, "hotkeyById">): HotkeyRecord[] {
  return Object.values(state.hotkeyById)
    .map(asHotkey)
    .filter((h): h is HotkeyRecord => h !== null);
}

export function resolveHotkeyCombos(state: Pick<AppState, "hotkeyById">, action: string, platform: Platform): Combo[] {
  const stored = storedHotkeys(state)
    .filter((h) => h.actionName === action && h.keys.length > 0)
    .map((h) => h.keys);
  if (stored.length > 0) return stored;
  const fallback = defaultHotkey(action, platform);
  return fallback ? [fallback] : [];
}

export interface LanguageAction {
  actionName: string;
  language: string;
  hotkeyCombos: Combo[];
}

export function isLanguageAction(action: string): boolean {
  return action.startsWith(LANGUAGE_PREFIX) && action.length > LANGUAGE_PREFIX.length;
}

export function languageActions(state: AppState, platform: Platform): LanguageAction[] {
  const seen = new Set<string>();
  const actions: LanguageAction[] = [];
  for (const hotkey of storedHotkeys(state)) {
    if (!isLanguageAction(hotkey.actionName) || seen.has(hotkey.actionName)) continue;
    seen.add(hotkey.actionName);
    actions.push({
      actionName: hotkey.actionName,
      language: hotkey.actionName.slice(LANGUAGE_PREFIX.length),
      hotkeyCombos: resolveHotkeyCombos(state, hotkey.actionName, platform),
    });
  }
  return actions;
}

function isOnboarded(state: AppState): boolean {
  if (state.userById[LOCAL_USER_ID]?.onboarded) return true;
  const onboarding = state.onboarding as { dictationOverrideEnabled?: unknown } | null;
  return onboarding?.dictationOverrideEnabled === true;
}

export function isHotkeyActionEnabled(state: AppState, action: string): boolean {
  // A stopped dictation stays cancellable until its text went out.
  if (action === CANCEL) return state.activeRecordingMode !== null || state.dictationsAwaitingOutput > 0;
  if (action === SWITCH_STYLE) return state.userById[LOCAL_USER_ID]?.stylingMode === "manual";
  if (action === DICTATE || action === AGENT_DICTATE) return isOnboarded(state);
  return true;
}

// The combos the listener should swallow now. Modifier-only combos are
// swallowed only for the recording actions, whose keys the user holds.
export function combosToSync(state: AppState, platform: Platform): Combo[] {
  const actions: string[] = [];
  for (const hotkey of storedHotkeys(state)) {
    if (hotkey.keys.length > 0 && !actions.includes(hotkey.actionName)) actions.push(hotkey.actionName);
  }
  for (const action of [DICTATE, CANCEL]) if (!actions.includes(action)) actions.push(action);
  const combos: Combo[] = [];
  for (const action of actions) {
    if (!isHotkeyActionEnabled(state, action)) continue;
    const held = action === DICTATE || action === AGENT_DICTATE || isLanguageAction(action);
    for (const combo of resolveHotkeyCombos(state, action, platform)) {
      if (combo.length === 0) continue;
      if (isModifierOnlyCombo(combo) && !held) continue;
      combos.push(combo);
    }
  }
  return combos;
}

export async function syncHotkeyCombos(state: AppState, platform: Platform): Promise<void> {
  try {
    await invoke("sync_hotkey_combos", { combos: combosToSync(state, platform) });
  } catch (error) {
    logger.error(`Failed to sync hotkey combos to native: ${error}`);
  }
}
