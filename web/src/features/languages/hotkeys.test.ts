import { describe, expect, it, vi } from "vitest";
import { withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import {
  additionalLanguageActions,
  buildLanguageRows,
  hasOverlappingHotkeys,
  nextLanguageToAdd,
  planLanguageSave,
  type HotkeyRecord,
} from "./hotkeys";
import { saveDictationLanguages } from "./save";

function storeWith(hotkeys: HotkeyRecord[], preferredLanguage: string | null = "en") {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.hotkeyById = Object.fromEntries(hotkeys.map((h) => [h.id, h]));
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage };
  });
  return store;
}

const dictate: HotkeyRecord = { id: "d", actionName: "dictate", keys: ["ControlLeft", "Space"] };
const german: HotkeyRecord = { id: "g", actionName: "additional-language:de", keys: ["ControlLeft", "KeyD"] };
const silentFrench: HotkeyRecord = { id: "f", actionName: "additional-language:fr", keys: [] };
const nameless: HotkeyRecord = { id: "x", actionName: "additional-language:", keys: ["KeyX"] };

describe("additional-language actions", () => {
  it("lists one action per language with its combos, skipping empty codes", () => {
    expect(additionalLanguageActions(storeWith([dictate, german, silentFrench, nameless]).getState())).toEqual([
      { actionName: "additional-language:de", language: "de", hotkeyCombos: [["ControlLeft", "KeyD"]] },
      { actionName: "additional-language:fr", language: "fr", hotkeyCombos: [] },
    ]);
  });
});

describe("the language dialog's rows", () => {
  it("start with the primary language and the dictate combo (or its default)", () => {
    expect(buildLanguageRows(storeWith([german]).getState(), ["AltLeft", "Space"])).toEqual([
      { language: "en", keys: ["AltLeft", "Space"] },
      { language: "de", keys: ["ControlLeft", "KeyD"] },
    ]);
  });

  it("add auto first, then es, for a user with English only", () => {
    const rows = [{ language: "en", keys: [] }];
    rows.push({ language: nextLanguageToAdd(rows), keys: [] });
    rows.push({ language: nextLanguageToAdd(rows), keys: [] });
    expect(rows.map((r) => r.language)).toEqual(["en", "auto", "es"]);
  });

  it.each([
    [[["ControlLeft", "Space"], ["ControlLeft", "Space", "KeyD"]], true],
    [[["ControlLeft", "Space"], ["controlleft", "space"]], true],
    [[["ControlLeft", "Space"], ["AltLeft", "Space"]], false],
    [[["ControlLeft", "Space"], []], false],
  ])("flags overlapping keys in %j: %s", (keys, expected) => {
    expect(hasOverlappingHotkeys(keys.map((k) => ({ language: "en", keys: k })))).toBe(expected);
  });
});

describe("saving the dialog", () => {
  it("plans the dictate rewrite, the removal of old languages and new ones in order", () => {
    let n = 0;
    const plan = planLanguageSave(
      storeWith([dictate, german]).getState(),
      [
        { language: "en", keys: ["MetaLeft"] },
        { language: "fr", keys: [] },
        { language: "fr", keys: ["KeyF"] },
      ],
      () => `new${++n}`,
    );
    expect(plan).toEqual({
      preferredLanguage: null,
      dictateHotkey: { id: "d", actionName: "dictate", keys: ["MetaLeft"] },
      deleteIds: ["g"],
      create: [
        { id: "new1", actionName: "additional-language:fr", keys: [] },
        { id: "new2", actionName: "additional-language:fr", keys: ["KeyF"] },
      ],
    });
  });

  withFakeTransport();

  it("saves a new primary language, reloads styles, then writes the hotkeys and syncs them", async () => {
    const store = storeWith([dictate, german]);
    const order: string[] = [];
    const deps = {
      updatePreferredLanguage: vi.fn(async (l: string) => void order.push(`language ${l}`)),
      reloadWritingStyles: vi.fn(async () => void order.push("styles")),
      deleteHotkey: vi.fn(async (id: string) => void order.push(`delete ${id}`)),
      saveHotkey: vi.fn(async (h: HotkeyRecord) => void order.push(`save ${h.actionName}`)),
      syncHotkeyCombos: vi.fn(async () => void order.push("sync")),
    };
    await saveDictationLanguages(store, [{ language: "de", keys: ["ControlLeft", "Space"] }, { language: "en", keys: ["KeyE"] }], deps);
    expect(order).toEqual(["language de", "styles", "delete g", "save dictate", "save additional-language:en", "sync"]);
    expect(Object.values(store.getState().hotkeyById).map((h) => (h as HotkeyRecord).actionName).sort()).toEqual([
      "additional-language:en",
      "dictate",
    ]);
  });

  it("shows a failure and keeps the edited hotkeys in the store", async () => {
    const store = storeWith([dictate]);
    const deps = {
      updatePreferredLanguage: async () => undefined,
      reloadWritingStyles: async () => undefined,
      deleteHotkey: async () => undefined,
      saveHotkey: async () => Promise.reject("database is locked"),
      syncHotkeyCombos: vi.fn(async () => undefined),
    };
    await saveDictationLanguages(store, [{ language: "en", keys: ["KeyQ"] }], deps);
    expect(store.getState().snackbarMessage).toBe("database is locked");
    expect(store.getState().hotkeyById.d).toEqual({ id: "d", actionName: "dictate", keys: ["KeyQ"] });
    expect(deps.syncHotkeyCombos).not.toHaveBeenCalled();
  });
});
