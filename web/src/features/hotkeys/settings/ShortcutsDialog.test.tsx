import { act, useState } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { defaultLocalUser, LOCAL_USER_ID } from "../../../data/user";
import { createAppStore, type AppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore, withFakeTransport } from "../../../test/harness";
import { setHeldKeys } from "../held-keys";
import { HotkeyField } from "./HotkeyField";
import { HotkeyRow, HotkeySwitchRecorder } from "./HotkeyRow";
import { DictationLanguageDialog } from "../../languages/DictationLanguage";
import { ShortcutsDialog } from "./ShortcutsDialog";

let transport: FakeTransport;
withFakeTransport((t) => {
  transport = t;
  t.replies.set("hotkey_save", (args) => args.hotkey);
  t.replies.set("hotkey_delete", () => null);
  t.replies.set("sync_hotkey_combos", () => null);
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

function makeStore(change: (d: ReturnType<AppStore["getState"]>) => void = () => undefined): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), onboarded: true };
    d.settings.hotkeysStatus = "success";
    d.settings.shortcutsDialogOpen = true;
    change(d);
  });
  return store;
}

async function show(view: React.ReactNode, store: AppStore) {
  root = (await renderWithStore(view, store)).root;
}

const field = (action: string) => document.querySelector<HTMLButtonElement>(`[data-hotkey-field="${action}"]`)!;
const row = (action: string) => document.querySelector<HTMLElement>(`[data-hotkey-row="${action}"]`)!;
const buttonIn = (scope: ParentNode, label: string) =>
  [...scope.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);

async function hold(store: AppStore, ...steps: string[][]) {
  for (const keys of steps) {
    await act(async () => void setHeldKeys(store, keys));
  }
  await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

describe("ShortcutsDialog", () => {
  it("records Control + K into the dictation row, saving store first, then the record, then the combos", async () => {
    const store = makeStore();
    const inStoreAtSave: unknown[] = [];
    transport.replies.set("hotkey_save", (args) => {
      inStoreAtSave.push(store.getState().hotkeyById[args.hotkey.id]?.keys);
      return args.hotkey;
    });
    await show(<ShortcutsDialog />, store);
    expect(field("dictate").textContent).toBe("Ctrl + Space");
    expect(buttonIn(row("dictate"), "Revert to default hotkey")).toBeUndefined();

    await act(async () => field("dictate").focus());
    expect(store.getState().isRecordingHotkey).toBe(true);
    expect(field("dictate").textContent).toBe("Recording keys...");

    await hold(store, ["ControlLeft"], ["ControlLeft", "KeyK"], ["ControlLeft"]);

    const saves = transport.callsTo("hotkey_save").map((a) => a.hotkey);
    expect(saves.map((h) => h.keys)).toEqual([["ControlLeft", "KeyK"]]);
    expect(inStoreAtSave).toEqual([["ControlLeft", "KeyK"]]);
    const id = saves[0].id;
    expect(store.getState().settings.hotkeyIds).toEqual([id]);
    expect(store.getState().hotkeyById[id]).toEqual({ id, actionName: "dictate", keys: ["ControlLeft", "KeyK"] });
    const commands = transport.calls.map((c) => c.command).filter((c) => c === "hotkey_save" || c === "sync_hotkey_combos");
    expect(commands.at(-1)).toBe("sync_hotkey_combos");
    const synced = transport.callsTo("sync_hotkey_combos").at(-1).combos;
    expect(synced).toContainEqual(["ControlLeft", "KeyK"]);
    expect(synced).not.toContainEqual(["ControlLeft", "Space"]);

    expect(store.getState().isRecordingHotkey).toBe(false);
    expect(field("dictate").textContent).toBe("Ctrl + K");
    await act(async () => buttonIn(row("dictate"), "Revert to default hotkey")!.click());
    await hold(store);
    expect(transport.callsTo("hotkey_save").at(-1).hotkey).toEqual({ id, actionName: "dictate", keys: ["ControlLeft", "Space"] });
    expect(buttonIn(row("dictate"), "Revert to default hotkey")).toBeUndefined();
  });

  it("grows a new combo key by key and keeps updating the one hotkey it created", async () => {
    const store = makeStore();
    await show(<ShortcutsDialog />, store);
    await act(async () => field("open-chat").focus());
    expect(field("open-chat").textContent).toBe("Recording keys...");
    await hold(store, ["ControlLeft"], ["AltLeft", "ControlLeft"], ["AltLeft", "ControlLeft", "KeyO"], ["AltLeft", "ControlLeft"]);
    const saves = transport.callsTo("hotkey_save").map((a) => a.hotkey);
    expect(saves.map((h) => h.keys)).toEqual([["ControlLeft"], ["AltLeft", "ControlLeft"], ["AltLeft", "ControlLeft", "KeyO"]]);
    expect(new Set(saves.map((h) => h.id)).size).toBe(1);
    expect(Object.values(store.getState().hotkeyById)).toEqual([{ id: saves[0].id, actionName: "open-chat", keys: ["AltLeft", "ControlLeft", "KeyO"] }]);
    expect(field("open-chat").textContent).toBe("Alt + Ctrl + O");
  });

  it("shows the notice and falls back to the stored combo when the save fails", async () => {
    transport.replies.set("hotkey_save", () => {
      throw "database is locked";
    });
    const store = makeStore();
    await show(<ShortcutsDialog />, store);
    await act(async () => field("dictate").focus());
    await hold(store, ["KeyJ"], []);
    expect(store.getState().snackbarMessage).toBe("Failed to save hotkey. Please try again.");
    expect(store.getState().snackbarMode).toBe("error");
    expect(store.getState().hotkeyById).toEqual({});
    expect(store.getState().settings.hotkeyIds).toEqual([]);
    expect(field("dictate").textContent).toBe("Ctrl + Space");
  });

  it("puts a hotkey back in its place when deleting it fails", async () => {
    transport.replies.set("hotkey_delete", () => {
      throw "database is locked";
    });
    const store = makeStore((d) => {
      d.hotkeyById = { a: { id: "a", actionName: "dictate", keys: ["KeyA"] }, c: { id: "c", actionName: "open-chat", keys: ["KeyO"] } };
      d.settings.hotkeyIds = ["c", "a"];
    });
    await show(<ShortcutsDialog />, store);
    expect(field("open-chat").textContent).toBe("O");
    await act(async () => buttonIn(row("open-chat"), "Delete")!.click());
    await hold(store);
    expect(transport.callsTo("hotkey_delete")).toEqual([{ id: "c" }]);
    expect(store.getState().snackbarMessage).toBe("Failed to delete hotkey. Please try again.");
    expect(store.getState().settings.hotkeyIds).toEqual(["c", "a"]);
    expect(field("open-chat").textContent).toBe("O");
  });

  it("adds an empty hotkey with Add another below the default it saves first", async () => {
    const store = makeStore();
    await show(<ShortcutsDialog />, store);
    await act(async () => buttonIn(row("dictate"), "Add another")!.click());
    await hold(store);
    expect(transport.callsTo("hotkey_save").map((a) => a.hotkey.keys)).toEqual([["ControlLeft", "Space"], []]);
    const fields = [...row("dictate").querySelectorAll("[data-hotkey-field]")].map((f) => f.textContent);
    expect(fields).toEqual(["Ctrl + Space", "Set hotkey"]);
    expect(buttonIn(row("dictate"), "Revert to default hotkey")).toBeUndefined();
  });

  it("shows a progress indicator while the hotkeys load, and the assistant row only with assistant mode", async () => {
    const store = makeStore((d) => void (d.settings.hotkeysStatus = "loading"));
    await show(<ShortcutsDialog />, store);
    expect(document.querySelector('[role="progressbar"]')).not.toBeNull();
    expect(document.querySelector("[data-hotkey-field]")).toBeNull();
    await act(async () => store.setState((d) => void (d.settings.hotkeysStatus = "success")));
    expect(row("agent-dictate")).toBeNull();
    await act(async () => store.setState((d) => void (d.local.assistantModeEnabled = true)));
    expect(document.body.textContent).toContain("Dictate commands for the AI to follow instead of just cleaning up text.");
    expect(field("agent-dictate").textContent).toBe("Set hotkey");
  });
});

describe("HotkeyField and the switch form", () => {
  it("leaves matching on again when a recording field goes away", async () => {
    const store = makeStore();
    await show(<HotkeyField name="x" value={[]} onChange={() => undefined} />, store);
    await act(async () => field("x").focus());
    expect(store.getState().isRecordingHotkey).toBe(true);
    act(() => root!.unmount());
    root = null;
    expect(store.getState().isRecordingHotkey).toBe(false);
  });

  it("switches on into recording and off to no keys", async () => {
    const store = makeStore();
    const changes: string[][] = [];
    function Holder() {
      const [keys, setKeys] = useState<string[]>([]);
      return <HotkeySwitchRecorder keys={keys} onChange={(next) => void (changes.push(next), setKeys(next))} />;
    }
    await show(<Holder />, store);
    const toggle = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(document.body.textContent).toContain("Enable hotkey");
    await act(async () => toggle.click());
    expect(store.getState().isRecordingHotkey).toBe(true);
    await hold(store, ["MetaLeft"], ["KeyE", "MetaLeft"]);
    expect(document.querySelector("[data-hotkey-field]")!.textContent).toBe("E + ⊞");
    expect(changes.at(-1)).toEqual(["KeyE", "MetaLeft"]);
    await act(async () => buttonIn(document, "Disable hotkey")!.click());
    expect(changes.at(-1)).toEqual([]);
    expect(document.body.textContent).toContain("Enable hotkey");
  });

  it("the switch row saves the default combo when switched on and deletes it with Disable hotkey", async () => {
    const store = makeStore();
    await show(<HotkeyRow action="dictate" switchable />, store);
    expect(document.querySelector("[data-hotkey-field]")).toBeNull();
    await act(async () => document.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    await hold(store);
    const saved = transport.callsTo("hotkey_save").map((a) => a.hotkey);
    expect(saved.map((h) => [h.actionName, h.keys])).toEqual([["dictate", ["ControlLeft", "Space"]]]);
    expect(field("dictate").textContent).toBe("Ctrl + Space");
    await act(async () => buttonIn(document, "Disable hotkey")!.click());
    await hold(store);
    expect(transport.callsTo("hotkey_delete")).toEqual([{ id: saved[0].id }]);
    expect(store.getState().hotkeyById).toEqual({});
    expect(document.body.textContent).toContain("Enable hotkey");
  });

  it("gives the dictation language dialog rows that record their keys and save them", async () => {
    const store = makeStore((d) => {
      d.userById[LOCAL_USER_ID].preferredLanguage = "en";
      d.settings.dictationLanguageDialogOpen = true;
    });
    const saved: { actionName: string; keys: string[] }[] = [];
    const deps = {
      updatePreferredLanguage: async () => undefined,
      reloadWritingStyles: async () => undefined,
      deleteHotkey: async () => undefined,
      saveHotkey: async (h: { actionName: string; keys: string[] }) => void saved.push(h),
      syncHotkeyCombos: async () => undefined,
    };
    await show(<DictationLanguageDialog deps={deps} dictateDefaultCombo={["ControlLeft", "Space"]} />, store);
    expect(document.querySelector("[data-hotkey-field]")!.textContent).toBe("Ctrl + Space");
    await act(async () => buttonIn(document, "Add language")!.click());
    const toggles = document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]');
    expect(toggles).toHaveLength(1);
    await act(async () => toggles[0].click());
    await hold(store, ["F8"], []);
    expect(store.getState().isRecordingHotkey).toBe(false);
    await act(async () => buttonIn(document, "Save")!.click());
    expect(saved.map((h) => [h.actionName, h.keys])).toEqual([
      ["dictate", ["ControlLeft", "Space"]],
      ["additional-language:auto", ["F8"]],
    ]);
  });
});
