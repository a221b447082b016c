// What one action's row in the shortcut settings shows: its saved hotkeys in
// the stored order, the first field's value, which buttons sit beside it,
// whether its combos overlap another action's, and which actions get a row.
import type { AppState } from "../../../state/store";
import type { Hotkey } from "../../../data/hotkey-repo";
import { AGENT_DICTATE, CANCEL, DICTATE, OPEN_CHAT, SWITCH_STYLE, resolveHotkeyCombos, storedHotkeys } from "../combos";
import { keySet, type Combo, type Platform } from "../keys";

export type HotkeyState = Pick<AppState, "hotkeyById"> & { settings: Pick<AppState["settings"], "hotkeyIds"> };

// The hotkeys in `settings.hotkeyIds` order; records the list does not name
// yet (written by another dialog) follow in the order they were added.
export function orderedHotkeys(state: HotkeyState): Hotkey[] {
  const byId = new Map(storedHotkeys(state).map((hotkey) => [hotkey.id, hotkey]));
  const ordered: Hotkey[] = [];
  for (const id of state.settings.hotkeyIds) {
    const hotkey = byId.get(id);
    if (!hotkey) continue;
    ordered.push(hotkey);
    byId.delete(id);
  }
  return [...ordered, ...byId.values()];
}

export function savedHotkeysFor(state: HotkeyState, action: string): Hotkey[] {
  return orderedHotkeys(state).filter((hotkey) => hotkey.actionName === action);
}

export function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  const left = keySet(a);
  const right = keySet(b);
  if (left.size !== right.size) return false;
  for (const key of left) if (!right.has(key)) return false;
  return true;
}

export function firstFieldValue(saved: readonly Hotkey[], defaults: readonly Combo[]): Combo {
  if (saved.length > 0) return saved[0].keys;
  return defaults[0] ?? [];
}

export interface RowButtons {
  remove: boolean;
  revert: boolean;
  addAnother: boolean;
}

export function rowButtons(saved: readonly Hotkey[], defaults: readonly Combo[]): RowButtons {
  const first = saved[0];
  return {
    remove: first !== undefined && defaults.length === 0,
    revert: first !== undefined && defaults.length > 0 && !defaults.some((combo) => sameKeys(combo, first.keys)),
    addAnother: saved.length > 0 || defaults.length > 0,
  };
}

function isSubset(small: Set<string>, large: Set<string>): boolean {
  if (small.size === 0) return false;
  for (const key of small) if (!large.has(key)) return false;
  return true;
}

// Some effective combo of `action` and some combo of another action that
// the user saved keys for, one inside the other.
export function overlapsAnotherAction(state: HotkeyState, action: string, platform: Platform): boolean {
  const mine = resolveHotkeyCombos(state, action, platform).map(keySet);
  const others = new Set(
    storedHotkeys(state)
      .filter((hotkey) => hotkey.actionName !== action && hotkey.keys.length > 0)
      .map((hotkey) => hotkey.actionName),
  );
  for (const other of others) {
    for (const theirs of resolveHotkeyCombos(state, other, platform).map(keySet)) {
      if (mine.some((combo) => isSubset(combo, theirs) || isSubset(theirs, combo))) return true;
    }
  }
  return false;
}

export interface ShortcutRow {
  action: string;
  title: string;
  description: string;
}

export const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  {
    action: DICTATE,
    title: "Start/stop dictating",
    description: "Start recording audio and transcribe your speech into text with AI.",
  },
  {
    action: AGENT_DICTATE,
    title: "Assistant mode",
    description: "Dictate commands for the AI to follow instead of just cleaning up text.",
  },
  { action: CANCEL, title: "Cancel transcription", description: "Cancel the current dictation or agent session." },
  { action: OPEN_CHAT, title: "Open chat", description: "Open the current assistant conversation in the main window." },
  { action: SWITCH_STYLE, title: "Switch tone", description: "Cycle through your active tones." },
];

export function visibleShortcutRows(assistantModeEnabled: boolean, stylingMode: string | null | undefined): ShortcutRow[] {
  return SHORTCUT_ROWS.filter((row) => {
    if (row.action === AGENT_DICTATE) return assistantModeEnabled;
    if (row.action === SWITCH_STYLE) return stylingMode === "manual";
    return true;
  });
}
