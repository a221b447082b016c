// Commands: invoke(name, args) resolves with the reply and rejects with the
// command's error text (a string). No retry, no time-out: callers catch.
//
// Bulk audio never travels as JSON numbers or Base64: a reply holding samples
// arrives as a binary frame, which the native runtime turns into an object
// whose arrays are typed arrays, and an upload sends its bytes as the raw
// body, its other arguments as JSON in front of them (x-args-length).
import { track, whenQuiet } from "./calls-in-flight";
import { transport, type InvokeArgs, type InvokeOptions } from "./transport";

export function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const to = transport();
  return track(to, to.invoke(command, args ?? {}, options) as Promise<T>);
}

// Sends raw bytes with request headers (the audio store).
export function invokeBytes<T = unknown>(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string>,
): Promise<T> {
  return invoke<T>(command, bytes, { headers });
}

export const ARGS_LENGTH_HEADER = "x-args-length";

// Sends `bytes` as the raw body with the call's other arguments in front.
export function invokeWithBytes<T = unknown>(command: string, args: Record<string, unknown>, bytes: Uint8Array): Promise<T> {
  const head = new TextEncoder().encode(JSON.stringify(args));
  const body = new Uint8Array(head.length + bytes.length);
  body.set(head);
  body.set(bytes, head.length);
  return invoke<T>(command, body, { headers: { [ARGS_LENGTH_HEADER]: String(head.length) } });
}

export function windowLabel(): string {
  return transport().label;
}

// Runs `task` once no command call of this page is in flight, at the start
// of a task of its own: for work that must not sit between a reply and the
// call the page makes next on it.
export function whenCallsQuiet(task: () => void): void {
  whenQuiet(transport(), task);
}
