import { describe, expect, it } from "vitest";
import { createAppStore, type AppState } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { HotkeyActionController, LOCK_TAP_MS } from "./controller";
import { HotkeyActionBinding, HotkeyComboWatcher } from "./matching";
import { combosToSync, resolveHotkeyCombos } from "./combos";
import { formatKeyLabel } from "./keys";
import { localComboText } from "./key-labels";

function clocked() {
  let now = 1_000_000;
  const log: string[] = [];
  const controller = new HotkeyActionController(
    { activate: () => log.push("activate"), deactivate: () => log.push("deactivate") },
    () => now,
  );
  return { controller, log, advance: (ms: number) => (now += ms) };
}

type Step = ["press" | "release" | "toggle" | "reset" | "forceReset", number?];

describe("HotkeyActionController press and release timing", () => {
  const cases: { name: string; steps: Step[]; log: string[]; active: boolean; locked: boolean }[] = [
    { name: "a 2 s hold is push-to-talk and stops on release", steps: [["press"], ["release", 2000]], log: ["activate", "deactivate"], active: false, locked: false },
    { name: "a tap locks hands-free", steps: [["press"], ["release", 200]], log: ["activate"], active: true, locked: true },
    { name: "a second tap stops the hands-free recording", steps: [["press"], ["release", 200], ["press", 1000], ["release", 100]], log: ["activate", "deactivate"], active: false, locked: false },
    { name: "a 1 s press while hands-free changes nothing", steps: [["press"], ["release", 200], ["press", 1000], ["release", 1000]], log: ["activate"], active: true, locked: true },
    { name: "a release exactly at the tap limit is a hold", steps: [["press"], ["release", LOCK_TAP_MS]], log: ["activate", "deactivate"], active: false, locked: false },
    { name: "a release without a press only records its time", steps: [["release", 10]], log: [], active: false, locked: false },
    { name: "toggle starts locked and toggles off", steps: [["toggle"], ["toggle", 50]], log: ["activate", "deactivate"], active: false, locked: false },
    { name: "reset deactivates with the callback", steps: [["press"], ["reset", 10]], log: ["activate", "deactivate"], active: false, locked: false },
    { name: "forceReset is silent", steps: [["press"], ["forceReset", 10]], log: ["activate"], active: false, locked: false },
  ];
  it.each(cases)("$name", ({ steps, log, active, locked }) => {
    const c = clocked();
    for (const [op, after] of steps) {
      c.advance(after ?? 0);
      if (op === "press") c.controller.handlePress();
      else if (op === "release") c.controller.handleRelease();
      else c.controller[op]();
    }
    expect(c.log).toEqual(log);
    expect(c.controller.isActive).toBe(active);
    expect(c.controller.isLocked).toBe(locked);
  });

  it("after a forced reset a new press starts from idle", () => {
    const c = clocked();
    c.controller.handlePress();
    c.advance(100);
    c.controller.handleRelease(); // locked
    c.controller.forceReset();
    c.controller.handlePress();
    c.advance(2000);
    c.controller.handleRelease();
    expect(c.log).toEqual(["activate", "activate", "deactivate"]);
  });
});

describe("HotkeyActionBinding matching from the held keys", () => {
  function bound() {
    const c = clocked();
    const binding = new HotkeyActionBinding([{ actionName: "dictate", controller: c.controller }]);
    let disabled = false;
    const combos = [["ControlLeft", "Space"]];
    const hold = (held: string[], after = 0) => {
      c.advance(after);
      binding.update({ held, combosFor: () => combos, disabled: () => disabled });
    };
    return { ...c, hold, disable: (value: boolean) => (disabled = value) };
  }

  it("matches ignoring case and order, and a hold then release stops", () => {
    const b = bound();
    b.hold(["space", "controlleft"]);
    b.hold([], 1500);
    expect(b.log).toEqual(["activate", "deactivate"]);
  });

  it("an extra key counts as releasing the combo", () => {
    const b = bound();
    b.hold(["ControlLeft", "Space"]);
    b.hold(["ControlLeft", "KeyA", "Space"], 600);
    expect(b.log).toEqual(["activate", "deactivate"]);
    b.hold([], 100);
    expect(b.log).toEqual(["activate", "deactivate"]);
  });

  it("disabling resets an active controller, calling its stop", () => {
    const b = bound();
    b.hold(["ControlLeft", "Space"]);
    b.hold([], 100); // hands-free
    b.disable(true);
    b.hold([], 10);
    expect(b.log).toEqual(["activate", "deactivate"]);
  });

  it("holding the combo while disabled (hotkey capture) starts nothing, and re-enabling while held does not press", () => {
    const b = bound();
    b.disable(true);
    b.hold(["ControlLeft", "Space"]);
    b.disable(false);
    b.hold(["ControlLeft", "Space"], 50);
    expect(b.log).toEqual([]);
  });
});

describe("HotkeyComboWatcher fires on release of an exactly held combo", () => {
  function watcher() {
    let fired = 0;
    const w = new HotkeyComboWatcher(() => (fired += 1));
    return { w, fired: () => fired };
  }
  const esc = [["Escape"]];

  it("fires once when Escape is pressed and released", () => {
    const { w, fired } = watcher();
    w.update(["Escape"], esc, false);
    expect(fired()).toBe(0);
    w.update([], esc, false);
    expect(fired()).toBe(1);
    w.update([], esc, false);
    expect(fired()).toBe(1);
  });

  it("another key joining the hold contaminates the combo", () => {
    const { w, fired } = watcher();
    w.update(["Escape"], esc, false);
    w.update(["Escape", "KeyA"], esc, false);
    w.update(["Escape"], esc, false);
    w.update([], esc, false);
    expect(fired()).toBe(0);
  });

  it("a combo already held when the watcher becomes enabled does not fire", () => {
    const { w, fired } = watcher();
    w.update(["Escape"], esc, true);
    w.update(["Escape"], esc, false);
    w.update([], esc, false);
    expect(fired()).toBe(0);
    w.update(["Escape"], esc, false);
    w.update([], esc, false);
    expect(fired()).toBe(1);
  });

  it("nothing fires while disabled", () => {
    const { w, fired } = watcher();
    w.update(["Escape"], esc, true);
    w.update([], esc, true);
    expect(fired()).toBe(0);
  });
});

function stateWith(change: (d: AppState) => void): AppState {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = defaultLocalUser();
    change(d);
  });
  return store.getState();
}

describe("combos handed to the listener", () => {
  it.each([
    { name: "idle: only the default dictate combo", change: () => undefined, combos: [["ControlLeft", "Space"]] },
    { name: "recording: Escape is swallowed too", change: (d: AppState) => void (d.activeRecordingMode = "dictate"), combos: [["ControlLeft", "Space"], ["Escape"]] },
    {
      name: "a modifier-only cancel combo is never swallowed",
      change: (d: AppState) => {
        d.activeRecordingMode = "dictate";
        d.hotkeyById = { h1: { id: "h1", actionName: "cancel-transcription", keys: ["ShiftLeft", "ControlLeft"] } };
      },
      combos: [["ControlLeft", "Space"]],
    },
    {
      name: "a modifier-only dictate or language combo is swallowed",
      change: (d: AppState) =>
        void (d.hotkeyById = {
          h1: { id: "h1", actionName: "dictate", keys: ["MetaLeft"] },
          h2: { id: "h2", actionName: "additional-language:de", keys: ["AltRight"] },
        }),
      combos: [["MetaLeft"], ["AltRight"]],
    },
    {
      name: "a user's dictate hotkey replaces the default; empty ones are ignored",
      change: (d: AppState) =>
        void (d.hotkeyById = {
          h0: { id: "h0", actionName: "dictate", keys: [] },
          h1: { id: "h1", actionName: "dictate", keys: ["AltLeft", "KeyD"] },
        }),
      combos: [["AltLeft", "KeyD"]],
    },
    {
      name: "not onboarded: nothing for dictation",
      change: (d: AppState) => void (d.userById[LOCAL_USER_ID]!.onboarded = false),
      combos: [],
    },
  ])("$name", ({ change, combos }) => {
    expect(combosToSync(stateWith(change), "linux")).toEqual(combos);
  });

  it("defaults differ by platform and unknown platforms take the Linux column", () => {
    const state = stateWith(() => undefined);
    expect(resolveHotkeyCombos(state, "dictate", "macos")).toEqual([["Function"]]);
    expect(resolveHotkeyCombos(state, "dictate", "windows")).toEqual([["MetaLeft", "ControlLeft"]]);
    expect(resolveHotkeyCombos(state, "dictate", "unknown")).toEqual([["ControlLeft", "Space"]]);
    expect(resolveHotkeyCombos(state, "open-chat", "linux")).toEqual([]);
  });

  it.each([
    ["KeyA", "linux", "A"],
    ["MetaLeft", "linux", "⊞"],
    ["MetaLeft", "macos", "⌘"],
    ["ControlRight", "linux", "Ctrl"],
    ["OptionLeft", "macos", "⌥"],
    ["AltRight", "macos", "⌥"],
    ["ShiftRight", "linux", "Shift"],
    ["ShiftLeft", "macos", "⇧"],
    ["Function", "linux", "Fn"],
    ["Space", "linux", "Space"],
  ] as const)("label of %s on %s is %s", (key, platform, label) => {
    expect(formatKeyLabel(key, platform)).toBe(label);
  });

  it.each([
    ["de", ["ControlLeft", "Space"], "Strg + Leertaste"],
    ["fr", ["ControlLeft", "ShiftLeft", "KeyD"], "Ctrl + Maj + D"],
    ["en", ["ControlLeft", "Space"], "Ctrl + Space"],
    ["zh-CN", ["ControlLeft", "Space"], "Ctrl + Space"],
  ] as const)("in %s the combo %j reads %s", (locale, combo, text) => {
    expect(localComboText([...combo], "linux", locale)).toBe(text);
  });
});
