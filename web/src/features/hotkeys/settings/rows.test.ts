import { describe, expect, it } from "vitest";
import type { Hotkey } from "../../../data/hotkey-repo";
import {
  firstFieldValue,
  overlapsAnotherAction,
  rowButtons,
  savedHotkeysFor,
  visibleShortcutRows,
  type HotkeyState,
} from "./rows";

const hotkey = (id: string, actionName: string, keys: string[]): Hotkey => ({ id, actionName, keys });

function stateOf(hotkeys: Hotkey[], hotkeyIds = hotkeys.map((h) => h.id)): HotkeyState {
  return { hotkeyById: Object.fromEntries(hotkeys.map((h) => [h.id, h])), settings: { hotkeyIds } };
}

const CTRL_SPACE = ["ControlLeft", "Space"];

describe("the first field and the buttons beside it", () => {
  it.each([
    {
      name: "nothing saved shows the default, nothing to revert or remove",
      saved: [],
      defaults: [CTRL_SPACE],
      first: CTRL_SPACE,
      buttons: { remove: false, revert: false, addAnother: true },
    },
    {
      name: "a saved combo equal to the default shows no revert",
      saved: [hotkey("a", "dictate", ["space", "CONTROLLEFT"])],
      defaults: [CTRL_SPACE],
      first: ["space", "CONTROLLEFT"],
      buttons: { remove: false, revert: false, addAnother: true },
    },
    {
      name: "a saved combo other than the default offers the revert",
      saved: [hotkey("a", "dictate", ["AltLeft", "ControlLeft", "KeyD"])],
      defaults: [CTRL_SPACE],
      first: ["AltLeft", "ControlLeft", "KeyD"],
      buttons: { remove: false, revert: true, addAnother: true },
    },
    {
      name: "a saved empty combo of an action with a default offers the revert",
      saved: [hotkey("a", "dictate", [])],
      defaults: [CTRL_SPACE],
      first: [],
      buttons: { remove: false, revert: true, addAnother: true },
    },
    {
      name: "an action without defaults can remove its saved hotkey",
      saved: [hotkey("a", "open-chat", ["KeyO"])],
      defaults: [],
      first: ["KeyO"],
      buttons: { remove: true, revert: false, addAnother: true },
    },
    {
      name: "an action with nothing saved and no defaults shows an empty field only",
      saved: [],
      defaults: [],
      first: [],
      buttons: { remove: false, revert: false, addAnother: false },
    },
  ])("$name", ({ saved, defaults, first, buttons }) => {
    expect(firstFieldValue(saved, defaults)).toEqual(first);
    expect(rowButtons(saved, defaults)).toEqual(buttons);
  });
});

describe("savedHotkeysFor", () => {
  it("keeps the stored order and adds records the order does not name yet at the end", () => {
    const state = stateOf(
      [hotkey("late", "dictate", ["KeyL"]), hotkey("one", "dictate", ["KeyA"]), hotkey("chat", "open-chat", ["KeyC"]), hotkey("two", "dictate", ["KeyB"])],
      ["two", "gone", "chat", "one"],
    );
    expect(savedHotkeysFor(state, "dictate").map((h) => h.id)).toEqual(["two", "one", "late"]);
  });
});

describe("overlapsAnotherAction", () => {
  it.each([
    { name: "the default dictation combo contains another action's saved key", hotkeys: [hotkey("c", "open-chat", ["space"])], overlap: true },
    { name: "equal combos overlap", hotkeys: [hotkey("c", "open-chat", ["Space", "ControlLeft"])], overlap: true },
    { name: "a combo containing the dictation combo overlaps", hotkeys: [hotkey("c", "open-chat", ["ControlLeft", "Space", "KeyO"])], overlap: true },
    { name: "disjoint keys do not overlap", hotkeys: [hotkey("c", "open-chat", ["KeyO"])], overlap: false },
    { name: "another action's empty hotkey does not count", hotkeys: [hotkey("c", "open-chat", [])], overlap: false },
    { name: "another action's default alone does not count", hotkeys: [hotkey("d", "dictate", ["ControlLeft", "Escape"])], overlap: false },
    {
      name: "a further saved dictation combo is checked too",
      hotkeys: [hotkey("d1", "dictate", ["KeyQ"]), hotkey("d2", "dictate", ["AltLeft", "KeyW"]), hotkey("l", "additional-language:de", ["AltLeft"])],
      overlap: true,
    },
    { name: "the action's own hotkeys never overlap with each other", hotkeys: [hotkey("d1", "dictate", ["KeyQ"]), hotkey("d2", "dictate", ["KeyQ", "KeyW"])], overlap: false },
  ])("$name", ({ hotkeys, overlap }) => {
    expect(overlapsAnotherAction(stateOf(hotkeys), "dictate", "linux")).toBe(overlap);
  });
});

describe("visibleShortcutRows", () => {
  it.each([
    { assistant: false, styling: "app", actions: ["dictate", "cancel-transcription", "open-chat"] },
    { assistant: true, styling: null, actions: ["dictate", "agent-dictate", "cancel-transcription", "open-chat"] },
    { assistant: false, styling: "manual", actions: ["dictate", "cancel-transcription", "open-chat", "switch-writing-style"] },
  ])("assistant $assistant, styling $styling", ({ assistant, styling, actions }) => {
    expect(visibleShortcutRows(assistant, styling).map((row) => row.action)).toEqual(actions);
  });
});
