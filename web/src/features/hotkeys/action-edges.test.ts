import { describe, expect, it } from "vitest";
import { asHotkeyActionEdge, heldKeysAfterEdge } from "./action-edges";

const state = (hotkeys: { actionName: string; keys: string[] }[]) => ({
  hotkeyById: Object.fromEntries(hotkeys.map((h, i) => [`h${i}`, { id: `h${i}`, ...h }])),
});

describe("hotkey action edges", () => {
  it.each([
    [{ action: "dictate", edge: "press" }, { action: "dictate", edge: "press" }],
    [{ action: "dictate", edge: "release" }, { action: "dictate", edge: "release" }],
    [{ action: "dictate", edge: "down" }, null],
    [{ action: "", edge: "press" }, null],
    [{ edge: "press" }, null],
    [null, null],
    ["dictate press", null],
  ])("reads %j as %j", (payload, expected) => {
    expect(asHotkeyActionEdge(payload)).toEqual(expected);
  });

  it.each([
    ["the default combo on press", [], "dictate", "press", ["ControlLeft", "Space"]],
    ["the stored combo instead of the default", [{ actionName: "dictate", keys: ["F8"] }], "dictate", "press", ["F8"]],
    ["the first of several stored combos", [{ actionName: "open-chat", keys: ["F9"] }, { actionName: "open-chat", keys: ["F10"] }], "open-chat", "press", ["F9"]],
    ["no keys on release", [{ actionName: "dictate", keys: ["F8"] }], "dictate", "release", []],
    ["nothing for an action with no combo", [], "open-chat", "press", null],
  ] as const)("holds %s", (_, hotkeys, action, edge, expected) => {
    expect(heldKeysAfterEdge(state([...hotkeys].map((h) => ({ ...h, keys: [...h.keys] }))), { action, edge }, "linux")).toEqual(expected);
  });
});
