// Commands: invoke(name, args) resolves with the reply and rejects with the
// command's error text (a string). No retry, no time-out: callers catch.
import { transport, type InvokeArgs, type InvokeOptions } from "./transport";

export function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return transport().invoke(command, args ?? {}, options) as Promise<T>;
}

// Sends raw bytes with request headers (the audio upload).
export function invokeBytes<T = unknown>(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string>,
): Promise<T> {
  return invoke<T>(command, bytes, { headers });
}

export function windowLabel(): string {
  return transport().label;
}
