import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { defaultLocalUser, LOCAL_USER_ID } from "../../../data/user";
import { createAppStore, type AppStore } from "../../../state/store";
import { renderWithStore, withFakeTransport } from "../../../test/harness";
import type { FakeTransport } from "../../../test/fake-transport";
import { ShortcutsDialog } from "./ShortcutsDialog";

const EXECUTABLE = "/home/ada/src/lorvo/build/src/lorvo";
let transport: FakeTransport;
withFakeTransport((made) => {
  transport = made;
  transport.replies.set("get_executable_path", () => EXECUTABLE);
});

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
      `bindsym --no-repeat Control+space exec ${EXECUTABLE} --action dictate press\n` +
        `bindsym --release Control+space exec ${EXECUTABLE} --action dictate release`,
    );
    expect(lines("open-chat")).toContain(`bindsym --release Mod4+o exec ${EXECUTABLE} --action open-chat release`);
    expect(document.body.textContent).toContain("no application can listen to the keyboard");
  });

  it("runs the installed name when the executable's path cannot be read", async () => {
    transport.replies.delete("get_executable_path");
    root = (await renderWithStore(<ShortcutsDialog />, makeStore("compositor"))).root;
    expect(lines("dictate")).toContain("exec lorvo --action dictate press");
  });

  // A bare Escape bound in sway is taken from every app at all times.
  it.each([
    ["the default Escape", null, null],
    ["Escape alone", ["Escape"], null],
    ["a modifier alone", ["ControlLeft"], null],
    ["Ctrl+Escape", ["ControlLeft", "Escape"], "bindsym --no-repeat Control+Escape exec"],
  ])("the cancel shortcut with %s", async (_name, keys, line) => {
    const store = makeStore("compositor");
    if (keys) store.setState((d) => void (d.hotkeyById.c = { id: "c", actionName: "cancel-transcription", keys }));
    root = (await renderWithStore(<ShortcutsDialog />, store)).root;
    const unbound = document.querySelector('[data-testid="sway-unbound-cancel-transcription"]');
    if (line) {
      expect(lines("cancel-transcription")).toContain(line);
      expect(unbound).toBeNull();
    } else {
      expect(lines("cancel-transcription")).toBeNull();
      expect(unbound?.textContent).toContain("a key alone such as Escape would be taken from every app");
    }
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
