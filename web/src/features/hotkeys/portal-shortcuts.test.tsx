import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { createAppStore, type AppStore } from "../../state/store";
import { renderWithStore, withFakeTransport } from "../../test/harness";
import type { FakeTransport } from "../../test/fake-transport";
import { ShortcutsDialog } from "./settings/ShortcutsDialog";
import { asPortalShortcuts, compositorBindingsToSync, startPortalShortcuts, PORTAL_SHORTCUTS_EVENT } from "./portal-shortcuts";

let transport: FakeTransport;
withFakeTransport((t) => (transport = t));

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

function makeStore(strategy: string | null): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), onboarded: true };
    d.settings.hotkeysStatus = "success";
    d.settings.shortcutsDialogOpen = true;
    d.hotkeyStrategy = strategy;
  });
  return store;
}

describe("the bindings handed to the desktop", () => {
  it("holds one binding per enabled action with keys: its first combo", () => {
    const store = makeStore("portal");
    store.setState((d) => {
      d.hotkeyById.a = { id: "a", actionName: "open-chat", keys: ["MetaLeft", "KeyO"] };
      d.hotkeyById.b = { id: "b", actionName: "open-chat", keys: ["MetaLeft", "KeyP"] };
      d.hotkeyById.c = { id: "c", actionName: "dictate", keys: ["ControlLeft", "KeyD"] };
    });
    const bindings = compositorBindingsToSync(store.getState(), "linux");
    expect(bindings.find((b) => b.actionName === "open-chat")).toEqual({ actionName: "open-chat", keys: ["MetaLeft", "KeyO"] });
    expect(bindings.find((b) => b.actionName === "dictate")).toEqual({ actionName: "dictate", keys: ["ControlLeft", "KeyD"] });
    expect(new Set(bindings.map((b) => b.actionName)).size).toBe(bindings.length);
  });

  it("does not change with a recording and leaves a bare cancel key to the apps", () => {
    const store = makeStore("portal");
    const idle = compositorBindingsToSync(store.getState(), "linux");
    expect(idle.map((b) => b.actionName)).not.toContain("cancel-transcription");
    store.setState((d) => void (d.activeRecordingMode = "dictate"));
    expect(compositorBindingsToSync(store.getState(), "linux")).toEqual(idle);

    store.setState((d) => void (d.hotkeyById.x = { id: "x", actionName: "cancel-transcription", keys: ["ControlLeft", "Escape"] }));
    expect(compositorBindingsToSync(store.getState(), "linux")).toContainEqual({
      actionName: "cancel-transcription",
      keys: ["ControlLeft", "Escape"],
    });
  });

  it("reads what the desktop bound and drops malformed entries", () => {
    expect(asPortalShortcuts({ shortcuts: [{ action: "dictate", trigger: "Ctrl+Space" }, { action: 3 }], error: null })).toEqual({
      shortcuts: [{ action: "dictate", trigger: "Ctrl+Space" }],
      error: null,
    });
    expect(asPortalShortcuts({ error: "x" })).toBeNull();
  });
});

describe("startPortalShortcuts", () => {
  it("binds with the desktop only under the portal strategy, again on a change, and keeps what it bound", async () => {
    const store = makeStore("listener");
    transport.replies.set("get_portal_shortcuts", () => ({ shortcuts: [], error: null }));
    transport.replies.set("sync_compositor_hotkeys", () => null);
    const stop = startPortalShortcuts(store);
    await vi.waitFor(() => expect(transport.listenerCount(PORTAL_SHORTCUTS_EVENT)).toBe(1));
    expect(transport.callsTo("sync_compositor_hotkeys")).toHaveLength(0);

    store.setState((d) => void (d.hotkeyStrategy = "portal"));
    await vi.waitFor(() => expect(transport.callsTo("sync_compositor_hotkeys")).toHaveLength(1));
    store.setState((d) => void (d.hotkeyById.c = { id: "c", actionName: "dictate", keys: ["MetaLeft", "KeyD"] }));
    await vi.waitFor(() => expect(transport.callsTo("sync_compositor_hotkeys")).toHaveLength(2));
    const last = transport.callsTo("sync_compositor_hotkeys")[1].bindings;
    expect(last).toContainEqual({ keys: ["MetaLeft", "KeyD"], actionName: "dictate" });

    transport.deliver(PORTAL_SHORTCUTS_EVENT, { shortcuts: [{ action: "dictate", trigger: "Super+D" }], error: null });
    await vi.waitFor(() => expect(store.getState().portalShortcuts?.shortcuts).toEqual([{ action: "dictate", trigger: "Super+D" }]));
    stop();
  });
});

describe("ShortcutsDialog says which way the shortcuts come", () => {
  it("shows the desktop's keys and its refusal under the portal", async () => {
    const store = makeStore("portal");
    store.setState((d) => void (d.portalShortcuts = { shortcuts: [{ action: "dictate", trigger: "Ctrl+Space" }], error: "the request was cancelled on the desktop" }));
    root = (await renderWithStore(<ShortcutsDialog />, store)).root;
    expect(document.querySelector('[data-testid="portal-trigger-dictate"]')?.textContent).toBe("Desktop shortcut: Ctrl+Space");
    const notice = document.querySelector('[data-testid="hotkeys-portal-notice"]')?.textContent ?? "";
    expect(notice).toContain("Your desktop delivers these shortcuts");
    expect(notice).toContain("The desktop did not take the shortcuts: the request was cancelled on the desktop");
    expect(document.querySelector('[data-testid="sway-lines-dictate"]')).toBeNull();
    expect(document.querySelector('[data-testid="portal-unbound-cancel-transcription"]')?.textContent).toContain(
      "bound there only with Ctrl, Alt, Shift or Super",
    );
  });

  it("says on X11 which shortcuts are heard but not kept from the focused app", async () => {
    root = (await renderWithStore(<ShortcutsDialog />, makeStore("listener"))).root;
    expect(document.querySelector('[data-testid="hotkeys-listener-notice"]')?.textContent).toContain("heard but not kept from it");
    expect(document.querySelector('[data-testid="portal-trigger-dictate"]')).toBeNull();
  });
});
