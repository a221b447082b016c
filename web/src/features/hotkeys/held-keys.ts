// The one writer of the held keys. The keyboard listener's "keys_held", the
// desktop's action edges and the reset after a stop all land here; a set
// equal to the one held already changes nothing, so each real change costs
// one store update and wakes the hotkey matching once.
import { listen } from "../../bridge";
import type { AppStore } from "../../state/store";

export const KEYS_HELD_EVENT = "keys_held";

export function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((key, i) => key === b[i]);
}

// Writes `keys` as the held keys unless they are held already; true when
// the store changed.
export function setHeldKeys(store: AppStore, keys: readonly string[]): boolean {
  if (sameKeys(store.getState().keysHeld, keys)) return false;
  const next = [...keys];
  store.setState((d) => void (d.keysHeld = next));
  return true;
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
