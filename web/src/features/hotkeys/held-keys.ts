// The one writer of the held keys. The keyboard listener's "keys_held", the
// desktop's action edges and the reset after a stop all land here; a set
// equal to the one held already changes nothing, so each real change wakes
// the hotkey matching once.
//
// The held keys live beside the window's store, not in it: they change with
// every key the user types in any application, and a store write wakes every
// subscriber of the window, each mounted component's selector among them,
// while only the hotkey matching and a shortcut field that records read them.
// What a change wakes runs before the report's later listeners hear it.
import { listen } from "../../bridge";
import type { AppStore } from "../../state/store";

export const KEYS_HELD_EVENT = "keys_held";

export type HeldKeysListener = (keys: readonly string[]) => void;

export function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((key, i) => key === b[i]);
}

export class HeldKeys {
  private keys: readonly string[] = Object.freeze([]);
  private readonly listeners = new Set<HeldKeysListener>();

  get(): readonly string[] {
    return this.keys;
  }

  // Holds a copy of `keys` unless they are held already; true when the
  // held keys changed. Listeners hear the new keys at once, in the order
  // they subscribed.
  set(keys: readonly string[]): boolean {
    if (sameKeys(this.keys, keys)) return false;
    const next = Object.freeze([...keys]);
    this.keys = next;
    this.listeners.forEach((listener) => listener(next));
    return true;
  }

  subscribe(listener: HeldKeysListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
}

const byStore = new WeakMap<AppStore, HeldKeys>();

// The held keys of the window whose store this is.
export function heldKeysOf(store: AppStore): HeldKeys {
  let held = byStore.get(store);
  if (!held) {
    held = new HeldKeys();
    byStore.set(store, held);
  }
  return held;
}

// Writes `keys` as the window's held keys unless they are held already;
// true when they changed.
export function setHeldKeys(store: AppStore, keys: readonly string[]): boolean {
  return heldKeysOf(store).set(keys);
}

function asKeys(payload: unknown): string[] | null {
  const keys = (payload as { keys?: unknown } | null)?.keys;
  if (!Array.isArray(keys) || !keys.every((key) => typeof key === "string")) return null;
  return keys;
}

// The keyboard listener's reports of what is held.
export function startHeldKeys(store: AppStore): () => void {
  const unlisten = listen<unknown>(KEYS_HELD_EVENT, ({ payload }) => {
    const keys = asKeys(payload);
    if (keys) setHeldKeys(store, keys);
  });
  return () => void unlisten.then((stop) => stop(), () => undefined);
}
