// The data side of per-language hotkeys: each additional dictation language
// is a hotkey whose action is "additional-language:<code>". This module
// lists those actions, builds the rows of the language dialog, and turns the
// edited rows into the records to save.
import type { AppState } from "../../state/store";
import { LOCAL_USER_ID } from "../../data/user";
import { browserLocale } from "../../i18n";
import { DICTATION_LANGUAGE_CODES } from "./table";

export const ADDITIONAL_LANGUAGE_PREFIX = "additional-language:";
export const DICTATE_ACTION = "dictate";

export interface HotkeyRecord {
  id: string;
  actionName: string;
  keys: string[];
}

export interface AdditionalLanguageAction {
  actionName: string;
  language: string;
  hotkeyCombos: string[][];
}

export interface LanguageRow {
  language: string;
  keys: string[];
}

function isHotkey(value: unknown): value is HotkeyRecord {
  const record = value as HotkeyRecord | null;
  return (
    typeof record === "object" &&
    record !== null &&
    typeof record.id === "string" &&
    typeof record.actionName === "string" &&
    Array.isArray(record.keys) &&
    record.keys.every((key) => typeof key === "string")
  );
}

// The stored hotkeys in the order the native list gives them (action, then id).
export function hotkeyRecords(state: AppState): HotkeyRecord[] {
  return Object.values(state.hotkeyById)
    .filter(isHotkey)
    .sort((a, b) => (a.actionName === b.actionName ? (a.id < b.id ? -1 : 1) : a.actionName < b.actionName ? -1 : 1));
}

export function additionalLanguageActions(state: AppState): AdditionalLanguageAction[] {
  const byAction = new Map<string, AdditionalLanguageAction>();
  for (const hotkey of hotkeyRecords(state)) {
    if (!hotkey.actionName.startsWith(ADDITIONAL_LANGUAGE_PREFIX)) continue;
    const language = hotkey.actionName.slice(ADDITIONAL_LANGUAGE_PREFIX.length);
    if (!language) continue;
    const action = byAction.get(hotkey.actionName) ?? { actionName: hotkey.actionName, language, hotkeyCombos: [] };
    if (hotkey.keys.length > 0) action.hotkeyCombos.push(hotkey.keys);
    byAction.set(hotkey.actionName, action);
  }
  return [...byAction.values()];
}

// The dialog's rows: the primary language with the dictate combo, then one
// row per additional language with its first combo.
export function buildLanguageRows(state: AppState, dictateDefaultCombo: string[], locale: () => string = browserLocale): LanguageRow[] {
  const primary = state.userById[LOCAL_USER_ID]?.preferredLanguage || locale();
  const dictate = hotkeyRecords(state).find((h) => h.actionName === DICTATE_ACTION);
  const rows: LanguageRow[] = [{ language: primary, keys: dictate ? [...dictate.keys] : [...dictateDefaultCombo] }];
  for (const hotkey of hotkeyRecords(state)) {
    if (!hotkey.actionName.startsWith(ADDITIONAL_LANGUAGE_PREFIX)) continue;
    const language = hotkey.actionName.slice(ADDITIONAL_LANGUAGE_PREFIX.length);
    if (language) rows.push({ language, keys: [...hotkey.keys] });
  }
  return rows;
}

// "Add language": the first language of the picker no row uses yet.
export function nextLanguageToAdd(rows: LanguageRow[]): string {
  const used = new Set(rows.map((row) => row.language));
  return DICTATION_LANGUAGE_CODES.find((code) => !used.has(code)) ?? "auto";
}

function contains(outer: Set<string>, inner: Set<string>): boolean {
  for (const key of inner) if (!outer.has(key)) return false;
  return true;
}

// True when two rows with keys have key sets of which one holds the other.
export function hasOverlappingHotkeys(rows: LanguageRow[]): boolean {
  const sets = rows.filter((row) => row.keys.length > 0).map((row) => new Set(row.keys.map((k) => k.toLowerCase())));
  for (let i = 0; i < sets.length; i++) {
    for (let j = i + 1; j < sets.length; j++) {
      if (contains(sets[i]!, sets[j]!) || contains(sets[j]!, sets[i]!)) return true;
    }
  }
  return false;
}

export interface LanguageSavePlan {
  preferredLanguage: string | null; // null: unchanged
  dictateHotkey: HotkeyRecord;
  deleteIds: string[];
  create: HotkeyRecord[];
}

export function planLanguageSave(
  state: AppState,
  rows: LanguageRow[],
  newId: () => string = () => crypto.randomUUID(),
  locale: () => string = browserLocale,
): LanguageSavePlan {
  const [first, ...others] = rows;
  if (!first) throw new Error("The dictation language dialog has no rows");
  const current = state.userById[LOCAL_USER_ID]?.preferredLanguage || locale();
  const hotkeys = hotkeyRecords(state);
  const dictate = hotkeys.find((h) => h.actionName === DICTATE_ACTION);
  return {
    preferredLanguage: first.language !== current ? first.language : null,
    dictateHotkey: { id: dictate?.id ?? newId(), actionName: DICTATE_ACTION, keys: [...first.keys] },
    deleteIds: hotkeys.filter((h) => h.actionName.startsWith(ADDITIONAL_LANGUAGE_PREFIX)).map((h) => h.id),
    create: others.map((row) => ({ id: newId(), actionName: `${ADDITIONAL_LANGUAGE_PREFIX}${row.language}`, keys: [...row.keys] })),
  };
}
