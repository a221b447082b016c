import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { createAppStore } from "../../state/store";
import { HOTKEY_ACTION_EVENT, startHotkeyActions } from "./action-edges";
import { KEYS_HELD_EVENT, startHeldKeys } from "./held-keys";

// Every road that reports held keys, started as the main window starts
// them, with the store updates they cause counted per delivered report.
function wired() {
  const transport = new FakeTransport("main");
  setTransport(transport);
  const store = createAppStore({ persists: false });
  const stops = [startHeldKeys(store), startHotkeyActions(store)];
  const updates: string[][] = [];
  store.subscribe((state, previous) => {
    if (state.keysHeld !== previous.keysHeld) updates.push(state.keysHeld);
  });
  const listening = () => transport.listenerCount(KEYS_HELD_EVENT) > 0 && transport.listenerCount(HOTKEY_ACTION_EVENT) > 0;
  return { transport, store, updates, listening, stop: () => stops.forEach((stop) => stop()) };
}

let current: ReturnType<typeof wired> | null = null;

beforeEach(() => {
  current = wired();
});

afterEach(async () => {
  current?.stop();
  current = null;
  // The subscriptions go once their unlisten calls are made.
  await new Promise((resolve) => setTimeout(resolve, 0));
  setTransport(null);
});

type Report = [event: string, payload: unknown];
const keys = (...held: string[]): Report => [KEYS_HELD_EVENT, { keys: held }];
const edge = (action: string, which: "press" | "release"): Report => [HOTKEY_ACTION_EVENT, { action, edge: which }];

describe("the held keys have one writer", () => {
  it.each<[string, Report[], string[][]]>([
    ["each change is one update", [keys("ControlLeft"), keys("ControlLeft", "Space"), keys("ControlLeft"), keys()], [["ControlLeft"], ["ControlLeft", "Space"], ["ControlLeft"], []]],
    ["a repeated report changes nothing", [keys("F8"), keys("F8"), keys("F8")], [["F8"]]],
    ["an empty report with nothing held changes nothing", [keys()], []],
    ["a release edge after the listener let go changes nothing", [keys("ControlLeft", "Space"), keys(), edge("dictate", "release")], [["ControlLeft", "Space"], []]],
    ["a press edge of the keys the listener holds changes nothing", [keys("ControlLeft", "Space"), edge("dictate", "press")], [["ControlLeft", "Space"]]],
    ["a malformed report is dropped", [[KEYS_HELD_EVENT, { keys: "Space" }], [KEYS_HELD_EVENT, { keys: [1] }], [KEYS_HELD_EVENT, null]], []],
  ])("%s", async (_, reports, expected) => {
    const h = current!;
    await expect.poll(h.listening).toBe(true);
    for (const [event, payload] of reports) h.transport.deliver(event, payload);
    expect(h.updates).toEqual(expected);
  });

  it("keeps its own copy of the reported keys", async () => {
    const h = current!;
    await expect.poll(h.listening).toBe(true);
    const reported = ["ControlLeft"];
    h.transport.deliver(KEYS_HELD_EVENT, { keys: reported });
    reported.push("Space");
    expect(h.store.getState().keysHeld).toEqual(["ControlLeft"]);
  });
});
