import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { defaultLocalUser, LOCAL_USER_ID } from "../../../data/user";
import { createAppStore, type AppStore } from "../../../state/store";
import { renderWithStore, withFakeTransport } from "../../../test/harness";
import { ShortcutsDialog } from "./ShortcutsDialog";

withFakeTransport(() => undefined);

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

function makeStore(strategy: string): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), onboarded: true };
    d.settings.hotkeysStatus = "success";
    d.settings.shortcutsDialogOpen = true;
    d.hotkeyStrategy = strategy;
  });
  return store;
}

const lines = (action: string) => document.querySelector(`[data-testid="sway-lines-${action}"]`)?.textContent ?? null;

describe("ShortcutsDialog on a compositor without global shortcuts", () => {
  it("shows the sway lines of the default and of a stored shortcut", async () => {
    const store = makeStore("compositor");
    store.setState((d) => void (d.hotkeyById.h1 = { id: "h1", actionName: "open-chat", keys: ["MetaLeft", "KeyO"] }));
    root = (await renderWithStore(<ShortcutsDialog />, store)).root;
    expect(lines("dictate")).toBe(
      "bindsym --no-repeat Control+space exec lorvo --action dictate press\n" +
        "bindsym --release Control+space exec lorvo --action dictate release",
    );
    expect(lines("open-chat")).toContain("bindsym --release Mod4+o exec lorvo --action open-chat release");
    expect(document.body.textContent).toContain("no application can listen to the keyboard");
  });

  it("says when sway cannot bind a shortcut", async () => {
    const store = makeStore("compositor");
    store.setState((d) => void (d.hotkeyById.h1 = { id: "h1", actionName: "dictate", keys: ["Function"] }));
    root = (await renderWithStore(<ShortcutsDialog />, store)).root;
    expect(lines("dictate")).toBeNull();
    expect(document.body.textContent).toContain("sway cannot bind this shortcut");
  });

  it("shows no lines where the listener hears the keys", async () => {
    root = (await renderWithStore(<ShortcutsDialog />, makeStore("listener"))).root;
    expect(lines("dictate")).toBeNull();
    expect(document.body.textContent).not.toContain("no application can listen");
  });
});
