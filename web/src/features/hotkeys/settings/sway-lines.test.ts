import { describe, expect, it } from "vitest";
import { shellWord, swayBindingLines, swayKeyCombo, swayKeysym } from "./sway-lines";

describe("sway key names", () => {
  it.each([
    ["KeyK", "k"],
    ["Num7", "7"],
    ["Kp3", "KP_3"],
    ["F12", "F12"],
    ["F24", "F24"],
    ["Space", "space"],
    ["PageUp", "Prior"],
    ["Dot", "period"],
    ["BackQuote", "grave"],
    ["ControlRight", "Control_R"],
    ["AltGr", "ISO_Level3_Shift"],
    ["Function", null],
    ["Unknown(179)", null],
    ["F25", null],
  ])("%s is %s", (name, keysym) => {
    expect(swayKeysym(name)).toBe(keysym);
  });

  it.each([
    [["ControlLeft", "Space"], "Control+space"],
    [["Space", "ControlLeft"], "Control+space"],
    [["MetaLeft", "ShiftLeft", "KeyD"], "Mod4+Shift+d"],
    [["ControlLeft", "ControlRight", "KeyA"], "Control+a"],
    [["ControlLeft", "MetaLeft"], "Control+Super_L"],
    [["F9"], "F9"],
    [["AltLeft", "ControlLeft", "KeyO"], "Mod1+Control+o"],
    [["KeyA", "KeyB"], null],
    [["Function", "Space"], null],
    [["ControlLeft", "Function"], null],
    [[], null],
  ])("%j binds as %s", (combo, expected) => {
    expect(swayKeyCombo(combo)).toBe(expected);
  });
});

describe("sway binding lines", () => {
  it("binds the press without repeats and the release", () => {
    expect(swayBindingLines("dictate", ["ControlLeft", "Space"])).toEqual([
      "bindsym --no-repeat Control+space exec lorvo --action dictate press",
      "bindsym --release Control+space exec lorvo --action dictate release",
    ]);
  });

  it("names the command the user runs", () => {
    expect(swayBindingLines("additional-language:de", ["F8"], "/opt/lorvo/lorvo")?.[1]).toBe(
      "bindsym --release F8 exec /opt/lorvo/lorvo --action additional-language:de release",
    );
  });

  it.each([
    ["/opt/lorvo/lorvo", "/opt/lorvo/lorvo"],
    ["/home/ada/My Apps/lorvo", "'/home/ada/My Apps/lorvo'"],
    ["/home/o'neil/lorvo", "'/home/o'\\''neil/lorvo'"],
  ])("the shell reads %s as one word", (path, word) => {
    expect(shellWord(path)).toBe(word);
    expect(swayBindingLines("dictate", ["F8"], path)?.[0]).toBe(`bindsym --no-repeat F8 exec ${word} --action dictate press`);
  });

  it("gives nothing for a combo sway cannot bind", () => {
    expect(swayBindingLines("dictate", ["Function"])).toBeNull();
  });
});
