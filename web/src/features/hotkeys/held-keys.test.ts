import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { createAppStore } from "../../state/store";
import { HOTKEY_ACTION_EVENT, startHotkeyActions } from "./action-edges";
import { KEYS_HELD_EVENT, heldKeysOf, startHeldKeys } from "./held-keys";

// Every road that reports held keys, started as the main window starts
// them, with the held-key updates they cause counted per delivered report,
// and the window store's updates beside them.
function wired() {
  const transport = new FakeTransport("main");
  setTransport(transport);
  const store = createAppStore({ persists: false });
  const stops = [startHeldKeys(store), startHotkeyActions(store)];
  const updates: (readonly string[])[] = [];
  heldKeysOf(store).subscribe((keys) => updates.push(keys));
  let storeUpdates = 0;
  store.subscribe(() => (storeUpdates += 1));
  const listening = () => transport.listenerCount(KEYS_HELD_EVENT) > 0 && transport.listenerCount(HOTKEY_ACTION_EVENT) > 0;
  return { transport, store, updates, storeUpdates: () => storeUpdates, listening, stop: () => stops.forEach((stop) => stop()) };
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
    expect(heldKeysOf(h.store).get()).toEqual(["ControlLeft"]);
  });

  // Every key typed anywhere is reported; none of them may wake the
  // window's store and every component subscribed to it.
  it("leaves the window's store alone", async () => {
    const h = current!;
    await expect.poll(h.listening).toBe(true);
    for (const [event, payload] of [keys("KeyA"), keys("KeyA", "KeyB"), keys(), edge("dictate", "press"), edge("dictate", "release")])
      h.transport.deliver(event, payload);
    expect(h.updates).toEqual([["KeyA"], ["KeyA", "KeyB"], [], ["ControlLeft", "Space"], []]);
    expect(h.storeUpdates()).toBe(0);
  });

  it("keeps each window's held keys apart", () => {
    const other = createAppStore({ persists: false });
    heldKeysOf(current!.store).set(["F8"]);
    expect(heldKeysOf(other).get()).toEqual([]);
    expect(heldKeysOf(current!.store).get()).toEqual(["F8"]);
  });
});
