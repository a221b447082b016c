// Hotkeys through the desktop's global shortcuts (Wayland desktops whose
// portal offers them): the page hands the native side one binding per
// action with keys, the native side binds them with the desktop, and the
// desktop's press and release come back as "hotkey_action" edges
// (action-edges.ts). What the desktop bound, with the keys it shows for each
// action (the user may have picked others in the desktop's dialog), is kept
// in the store for the shortcuts dialog.
import { invoke, listen, logger } from "../../bridge";
import { currentPlatform } from "../../core/platform";
import type { AppState, AppStore } from "../../state/store";
import type { PortalShortcut, PortalShortcuts } from "../../state/portal-shortcuts";
import { resolveHotkeyCombos, storedHotkeys, isHotkeyActionEnabled, DICTATE, CANCEL } from "./combos";
import { hotkeyPlatform, isModifierKey, isModifierOnlyCombo, type Combo, type Platform } from "./keys";

export const PORTAL_STRATEGY = "portal";
export const PORTAL_SHORTCUTS_EVENT = "hotkey_portal_shortcuts";

export type { PortalShortcut, PortalShortcuts } from "../../state/portal-shortcuts";

export interface CompositorBinding {
  keys: string[];
  actionName: string;
}

export function usesPortalShortcuts(strategy: string | null): boolean {
  return strategy === PORTAL_STRATEGY;
}

export function asPortalShortcuts(value: unknown): PortalShortcuts | null {
  const raw = value as { shortcuts?: unknown; error?: unknown } | null;
  if (!raw || !Array.isArray(raw.shortcuts)) return null;
  const shortcuts = raw.shortcuts.flatMap((item) => {
    const s = item as Partial<PortalShortcut> | null;
    return s && typeof s.action === "string" && typeof s.trigger === "string" ? [{ action: s.action, trigger: s.trigger }] : [];
  });
  return { shortcuts, error: typeof raw.error === "string" ? raw.error : null };
}

// The desktop holds its shortcuts whether a recording runs or not, so the
// list must not change with one (a rebind would also lose the release of a
// held shortcut): the cancel shortcut, which the listener swallows only
// while recording, is bound only when it holds a modifier and another key,
// since a bare key (Escape by default) would be taken from every app at all
// times. Every other action is bound as its settings enable it.
// The cancel shortcut is bound at the desktop only with a modifier and a
// key: a key alone (Escape) would be taken from every app at all times.
export function cancelBindableAtTheDesktop(combo: Combo): boolean {
  return combo.some(isModifierKey) && !isModifierOnlyCombo(combo);
}

export function isBoundAtTheDesktop(state: AppState, action: string, combo: Combo): boolean {
  if (action === CANCEL) return cancelBindableAtTheDesktop(combo);
  return isHotkeyActionEnabled(state, action);
}

// One binding per action bound at the desktop: its first combo.
export function compositorBindingsToSync(state: AppState, platform: Platform): CompositorBinding[] {
  const actions: string[] = [];
  for (const hotkey of storedHotkeys(state))
    if (hotkey.keys.length > 0 && !actions.includes(hotkey.actionName)) actions.push(hotkey.actionName);
  for (const action of [DICTATE, CANCEL]) if (!actions.includes(action)) actions.push(action);
  const bindings: CompositorBinding[] = [];
  for (const action of actions) {
    const [combo] = resolveHotkeyCombos(state, action, platform).filter((c) => c.length > 0);
    if (combo && isBoundAtTheDesktop(state, action, combo)) bindings.push({ keys: [...combo], actionName: action });
  }
  return bindings;
}

// While the portal serves the hotkeys, the bindings follow the store: a
// changed list is bound again; a failed send is retried on the next change.
export function startPortalShortcuts(store: AppStore): () => void {
  const platform = hotkeyPlatform(currentPlatform());
  let sent: string | null = null;
  let sending = false;
  let fetched = false;
  const sync = () => {
    const state = store.getState();
    // Until the stored hotkeys are read (or failed to be), the defaults are not yet known to hold.
    const loaded = state.settings.hotkeysStatus === "success" || state.settings.hotkeysStatus === "error";
    if (!usesPortalShortcuts(state.hotkeyStrategy) || !loaded) return;
    if (!fetched) {
      fetched = true;
      invoke<unknown>("get_portal_shortcuts")
        .then((reply) => {
          const shortcuts = asPortalShortcuts(reply);
          if (shortcuts && store.getState().portalShortcuts === null) store.setState((d) => void (d.portalShortcuts = shortcuts));
        })
        .catch((error) => logger.warning(`Failed to read the desktop's shortcuts: ${error}`));
    }
    if (sending) return;
    const bindings = compositorBindingsToSync(state, platform);
    const key = JSON.stringify(bindings);
    if (key === sent) return;
    sending = true;
    invoke("sync_compositor_hotkeys", { bindings })
      .then(() => void (sent = key))
      .catch((error) => logger.error(`Failed to bind the shortcuts with the desktop: ${error}`))
      .finally(() => {
        sending = false;
        // A change that came during the send is sent now.
        if (JSON.stringify(compositorBindingsToSync(store.getState(), platform)) !== key) sync();
      });
  };
  const unlisten = listen<unknown>(PORTAL_SHORTCUTS_EVENT, ({ payload }) => {
    const shortcuts = asPortalShortcuts(payload);
    if (shortcuts) store.setState((d) => void (d.portalShortcuts = shortcuts));
  });
  sync();
  const unsubscribe = store.subscribe(sync);
  return () => {
    unsubscribe();
    void unlisten.then((stop) => stop());
  };
}
