// Hotkey actions that arrive as edges instead of key events: a compositor
// key binding ran `lorvo --action <action> press|release`, or the desktop
// portal activated or deactivated a shortcut. A press holds the action's
// first combo, a release lets every key go, so the same matching that
// serves the keyboard listener (tap to lock, hold to talk) serves these.
import { listen, logger } from "../../bridge";
import { currentPlatform } from "../../core/platform";
import type { AppState, AppStore } from "../../state/store";
import { resolveHotkeyCombos } from "./combos";
import { setHeldKeys } from "./held-keys";
import { hotkeyPlatform, type Platform } from "./keys";

export const HOTKEY_ACTION_EVENT = "hotkey_action";

export interface HotkeyActionEdge {
  action: string;
  edge: "press" | "release";
}

export function asHotkeyActionEdge(value: unknown): HotkeyActionEdge | null {
  const raw = value as Partial<HotkeyActionEdge> | null;
  if (!raw || typeof raw.action !== "string" || raw.action.length === 0) return null;
  if (raw.edge !== "press" && raw.edge !== "release") return null;
  return { action: raw.action, edge: raw.edge };
}

// The held keys after this edge, or null when it changes nothing (a press
// of an action that has no combo to hold).
export function heldKeysAfterEdge(
  state: Pick<AppState, "hotkeyById">,
  edge: HotkeyActionEdge,
  platform: Platform,
): string[] | null {
  if (edge.edge === "release") return [];
  const [combo] = resolveHotkeyCombos(state, edge.action, platform);
  return combo ? [...combo] : null;
}

export function startHotkeyActions(store: AppStore): () => void {
  const platform = hotkeyPlatform(currentPlatform());
  const unlisten = listen<unknown>(HOTKEY_ACTION_EVENT, ({ payload }) => {
    const edge = asHotkeyActionEdge(payload);
    if (!edge) return logger.warning(`Ignored a malformed hotkey action: ${JSON.stringify(payload)}`);
    const keys = heldKeysAfterEdge(store.getState(), edge, platform);
    if (keys === null) return logger.warning(`The action ${edge.action} has no shortcut to hold; set one in the keyboard shortcuts`);
    setHeldKeys(store, keys);
  });
  return () => void unlisten.then((stop) => stop());
}
