// Commands: invoke(name, args) resolves with the reply and rejects with the
// command's error text (a string). No retry, no time-out: callers catch.
//
// Bulk audio never travels as JSON numbers or Base64: a reply holding samples
// arrives as a frame (an ArrayBuffer; see readFrame) and becomes an object
// whose arrays are typed arrays, and an upload sends its bytes as the raw
// body, its other arguments as JSON in front of them (x-args-length).
import { transport, type InvokeArgs, type InvokeOptions } from "./transport";

export function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return transport()
    .invoke(command, args ?? {}, options)
    .then((reply) => (reply instanceof ArrayBuffer ? readFrame(reply) : reply)) as Promise<T>;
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

type FrameArrayType = "u8" | "f32" | "i16";
type FrameArray = [name: string, type: FrameArrayType, offset: number, count: number];

const FRAME_ALIGNMENT = 8;

function view(buffer: ArrayBuffer, type: FrameArrayType, offset: number, count: number): Uint8Array | Float32Array | Int16Array {
  if (type === "f32") return new Float32Array(buffer, offset, count);
  if (type === "i16") return new Int16Array(buffer, offset, count);
  return new Uint8Array(buffer, offset, count);
}

// A reply frame: u32 LE header length, the JSON header {fields, arrays},
// padding to 8 bytes, then each array at its offset. The arrays are views of
// the received buffer: nothing is copied.
export function readFrame(buffer: ArrayBuffer): Record<string, unknown> {
  const headerLength = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, headerLength))) as {
    fields: Record<string, unknown>;
    arrays: FrameArray[];
  };
  const start = Math.ceil((4 + headerLength) / FRAME_ALIGNMENT) * FRAME_ALIGNMENT;
  const out: Record<string, unknown> = { ...header.fields };
  for (const [name, type, offset, count] of header.arrays) out[name] = view(buffer, type, start + offset, count);
  return out;
}

export function windowLabel(): string {
  return transport().label;
}
