// Events: listen to a name from any sender, emit to every window, emitTo one
// window by label. A subscription is recorded natively, so native events reach
// only the pages that listen.
import { invoke } from "./core";
import { transport, type EventMessage } from "./transport";

export type UnlistenFn = () => void;
export type EventHandler<T> = (message: EventMessage<T>) => void;

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const channel = transport();
  const id = channel.addListener(event, handler as EventHandler<unknown>);
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (error) {
    channel.removeListener(event, id);
    throw error;
  }
  return () => {
    channel.removeListener(event, id);
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => undefined;
  let fired = false;
  unlisten = await listen<T>(event, (message) => {
    if (fired) return;
    fired = true;
    unlisten();
    handler(message);
  });
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}
