import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { defaultPreferences, LOCAL_USER_ID } from "../../data/user";
import { createAppStore, type AppState, type AppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { flashPillTooltip, setPillActions, startPillBridge, type PillActions } from "./main-bridge";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const PILL_COMMANDS = ["set_pill_hover_enabled", "set_pill_visibility", "set_pill_window_size", "notify_pill_style_info"];

let native: FakeTransport;
let store: AppStore;
let clock: number;
let stop: () => void;
let resetActions: () => void;
let calls: string[];

beforeEach(async () => {
  native = new FakeTransport();
  for (const command of [...PILL_COMMANDS, "plugin:event|emit_to"]) native.replies.set(command, () => null);
  setTransport(native);
  store = createAppStore({ persists: false });
  clock = 10_000;
  calls = [];
  const record = (name: string) => (...args: unknown[]) => void calls.push([name, ...args].join(":"));
  const actions: PillActions = {
    toggleDictation: record("toggleDictation"),
    toggleAgentTalk: record("toggleAgentTalk"),
    cancelDictation: record("cancelDictation"),
    cycleWritingStyle: record("cycleWritingStyle"),
    enableTypeMode: record("enableTypeMode"),
    closeAssistant: record("closeAssistant"),
  };
  resetActions = setPillActions(actions);
  stop = startPillBridge(store, { now: () => clock });
  await flush();
});
afterEach(async () => {
  stop();
  resetActions();
  await flush();
  setTransport(null);
});

describe("requests from the pill", () => {
  it.each<[string, unknown, string]>([
    ["on-click-dictate", {}, "toggleDictation"],
    ["on-click-agent-talk", {}, "toggleAgentTalk"],
    ["cancel-dictation", {}, "cancelDictation"],
    ["tone-switch-forward", {}, "cycleWritingStyle:1"],
    ["tone-switch-backward", {}, "cycleWritingStyle:-1"],
    ["assistant-enable-type-mode", {}, "enableTypeMode"],
    ["assistant-mode-close", {}, "closeAssistant"],
  ])("%s reaches the controller", (event, payload, call) => {
    native.deliver(event, payload);
    expect(calls).toEqual([call]);
  });

  it("a second click on the same button within 100 ms is a bounce; other buttons are not held back", () => {
    native.deliver("on-click-dictate");
    clock += 50;
    native.deliver("on-click-dictate");
    native.deliver("on-click-agent-talk");
    clock += 50;
    native.deliver("on-click-dictate");
    expect(calls).toEqual(["toggleDictation", "toggleAgentTalk", "toggleDictation"]);
  });

  it("without a controller the request is logged and dropped", () => {
    resetActions();
    native.deliver("cancel-dictation");
    expect(calls).toEqual([]);
    const logged = native.callsTo("plugin:log|log").map((args) => args.message);
    expect(logged).toContain("Pill request cancel-dictation ignored: no dictation controller in this window");
  });

  it("the translation switch suspends the preference's target and restores it", () => {
    store.setState((d) => void (d.userPrefs = { ...defaultPreferences(), translationEnabled: true, translationTargetLanguage: "de" }));
    native.deliver("translation-toggle");
    expect(store.getState().translationTargetOverride).toBe("off");
    native.deliver("translation-toggle");
    expect(store.getState().translationTargetOverride).toBeNull();
  });

  it("the translation switch cannot turn translation on", () => {
    native.deliver("translation-toggle");
    expect(store.getState().translationTargetOverride).toBeNull();
  });

  it("stops listening when stopped", async () => {
    stop();
    await flush();
    native.deliver("on-click-dictate");
    expect(calls).toEqual([]);
    stop = () => undefined;
  });
});

describe("what the native side is told about the pill window", () => {
  const sent = () =>
    native.calls.filter((c) => PILL_COMMANDS.includes(c.command)).map((c) => `${c.command} ${JSON.stringify(c.args)}`);

  it("sends every setting at start and then only what changed", () => {
    expect(sent()).toEqual([
      'set_pill_hover_enabled {"enabled":false}',
      'set_pill_visibility {"visibility":"while_active"}',
      'set_pill_window_size {"size":"dictation"}',
      'notify_pill_style_info {"count":0,"name":"-"}',
    ]);
    native.calls = [];
    store.setState((d) => void (d.userPrefs = { ...defaultPreferences(), dictationPillVisibility: "persistent" }));
    store.setState((d) => void (d.audioLevels = [0.5]));
    store.setState((d) => void (d.activeRecordingMode = "agent"));
    store.setState((d) => {
      d.toneById = { email: { name: "Email" }, chat: { name: "Chat" } } as unknown as AppState["toneById"];
      d.userById = { [LOCAL_USER_ID]: { stylingMode: "manual", activeToneIds: ["email", "chat"], selectedToneId: "chat" } as never };
    });
    expect(sent()).toEqual([
      'set_pill_hover_enabled {"enabled":true}',
      'set_pill_visibility {"visibility":"persistent"}',
      'set_pill_window_size {"size":"assistant_compact"}',
      'notify_pill_style_info {"count":2,"name":"Chat"}',
    ]);
  });

  it("sends a setting again after a failed send", async () => {
    native.calls = [];
    native.replies.set("set_pill_window_size", () => {
      throw "window gone";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    store.setState((d) => void (d.activeRecordingMode = "agent"));
    await flush();
    native.replies.set("set_pill_window_size", () => null);
    store.setState((d) => void (d.audioLevels = [0.5]));
    expect(native.callsTo("set_pill_window_size")).toEqual([{ size: "assistant_compact" }, { size: "assistant_compact" }]);
    expect(warn).toHaveBeenCalledWith("set_pill_window_size failed:", "window gone");
    warn.mockRestore();
  });
});

it("flashes the pill's chips for 2000 ms unless told otherwise", async () => {
  await flashPillTooltip();
  await flashPillTooltip(500);
  expect(native.callsTo("plugin:event|emit_to")).toEqual([
    { target: "pill-overlay", event: "flash_pill_tooltip", payload: { duration: 2000 } },
    { target: "pill-overlay", event: "flash_pill_tooltip", payload: { duration: 500 } },
  ]);
});
