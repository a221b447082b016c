// View-bound event subscriptions: subscribe when the view mounts, unsubscribe
// when it unmounts, also when it unmounts before the subscription completed
// (the late subscription is then removed as soon as it exists), always call
// the handler of the latest render, and hand what a handler throws to the
// caller (the view's hook, useListen, shows it).
import { listen, type UnlistenFn } from "../bridge";

export type Subscribe = (event: string, handler: (payload: unknown) => void) => Promise<UnlistenFn>;

const bridgeSubscribe: Subscribe = (event, handler) => listen(event, ({ payload }) => handler(payload));

// The plain form behind useListen: returns the stop function at once.
export function subscribeBound<T>(
  event: string,
  currentHandler: () => (payload: T) => unknown,
  onError: (error: unknown) => void,
  subscribe: Subscribe = bridgeSubscribe,
): () => void {
  let active = true;
  let unlisten: UnlistenFn | null = null;
  subscribe(event, (payload) => {
    if (!active) return;
    try {
      const result = currentHandler()(payload as T);
      if (result instanceof Promise) result.catch(onError);
    } catch (error) {
      onError(error);
    }
  }).then(
    (stop) => {
      if (active) unlisten = stop;
      else stop();
    },
    (error: unknown) => {
      if (active) onError(error);
    },
  );
  return () => {
    active = false;
    unlisten?.();
    unlisten = null;
  };
}
