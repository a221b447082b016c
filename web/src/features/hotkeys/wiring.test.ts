import { describe, expect, it } from "vitest";
import { createAppStore } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { LOCK_TAP_MS } from "./controller";
import { heldKeysOf } from "./held-keys";
import { HotkeyWiring, type HotkeyTargets } from "./wiring";

// The wiring as the main window runs it, woken by the held keys alone, with
// a clock of its own and every action it takes written down.
function wired() {
  const store = createAppStore({ persists: false });
  store.setState((d) => void (d.userById[LOCAL_USER_ID] = defaultLocalUser()));
  let now = 1_000_000;
  const log: string[] = [];
  const targets: HotkeyTargets = {
    isStopping: () => false,
    activateDictate: () => log.push("dictate"),
    activateAgent: () => log.push("agent"),
    activateLanguage: (language) => log.push(`language ${language}`),
    deactivate: (mode) => log.push(`stop ${mode}`),
    switchStyle: () => log.push("switch style"),
    cancel: () => log.push("cancel"),
    openChat: () => log.push("open chat"),
  };
  const wiring = new HotkeyWiring(store, "linux", targets, () => now);
  const held = heldKeysOf(store);
  held.subscribe(() => wiring.update());
  // A hold long enough to be push-to-talk, so each one starts and stops.
  const hold = (...keys: string[]) => {
    held.set(keys);
    now += 2 * LOCK_TAP_MS;
    held.set([]);
  };
  return { store, log, hold };
}

type Hold = [keys: string[], actions: string[]];

describe("HotkeyWiring", () => {
  it.each<[string, (store: ReturnType<typeof wired>["store"]) => void, Hold[]]>([
    [
      "a dictate hotkey saved between two holds is the one the next hold matches",
      (store) => store.setState((d) => void (d.hotkeyById = { h1: { id: "h1", actionName: "dictate", keys: ["AltLeft", "KeyD"] } })),
      [
        [["ControlLeft", "Space"], []],
        [["AltLeft", "KeyD"], ["dictate", "stop dictate"]],
      ],
    ],
    [
      "an added language hotkey binds its action from the next hold on",
      (store) => store.setState((d) => void (d.hotkeyById = { h1: { id: "h1", actionName: "additional-language:de", keys: ["AltRight"] } })),
      [
        [["AltRight"], ["language de", "stop dictate"]],
        [["ControlLeft", "Space"], ["dictate", "stop dictate"]],
      ],
    ],
    [
      "a user no longer onboarded starts nothing",
      (store) => store.setState((d) => void (d.userById[LOCAL_USER_ID]!.onboarded = false)),
      [[["ControlLeft", "Space"], []]],
    ],
  ])("%s", (_, change, holds) => {
    const h = wired();
    h.hold("ControlLeft", "Space");
    expect(h.log).toEqual(["dictate", "stop dictate"]);
    change(h.store);
    for (const [keys, actions] of holds) {
      h.log.length = 0;
      h.hold(...keys);
      expect(h.log, keys.join("+")).toEqual(actions);
    }
  });
});
