// A transport for unit tests: records calls, answers from a table of
// handlers and delivers events the way the native runtime does. A missing
// handler answers like the native command table does for an unknown name.
import type { EventMessage, Transport } from "../bridge";

export class FakeTransport implements Transport {
  calls: { command: string; args: any; options?: unknown }[] = [];
  replies = new Map<string, (args: any) => unknown>();
  private handlers = new Map<string, Map<number, (m: EventMessage) => void>>();
  private nextId = 1;

  constructor(readonly label = "main") {
    this.replies.set("plugin:log|log", () => null);
    this.replies.set("plugin:event|listen", () => null);
    this.replies.set("plugin:event|unlisten", () => null);
  }

  invoke(command: string, args?: unknown, options?: unknown): Promise<unknown> {
    this.calls.push(options === undefined ? { command, args } : { command, args, options });
    args = withLeadingArgs(args, options);
    const reply = this.replies.get(command);
    if (!reply) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(reply(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  addListener(event: string, handler: (m: EventMessage) => void): number {
    const id = this.nextId++;
    if (!this.handlers.has(event)) this.handlers.set(event, new Map());
    this.handlers.get(event)!.set(id, handler);
    return id;
  }
  removeListener(event: string, id: number): void {
    this.handlers.get(event)?.delete(id);
  }
  // Hands `payload` to every handler listening to `event`, with the id the
  // subscription was given.
  deliver(event: string, payload: unknown = {}): void {
    for (const [id, handler] of this.handlers.get(event) ?? []) handler({ event, id, payload });
  }
  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
  // The arguments of each call; a raw body that opens with JSON arguments
  // (x-args-length) reads as those arguments plus `body`, the bytes after them.
  callsTo(command: string): any[] {
    return this.calls.filter((c) => c.command === command).map((c) => withLeadingArgs(c.args, c.options));
  }
}

function withLeadingArgs(args: unknown, options: unknown): unknown {
  const length = (options as { headers?: Record<string, string> } | undefined)?.headers?.["x-args-length"];
  if (length === undefined || !(args instanceof Uint8Array)) return args;
  const split = Number(length);
  return { ...JSON.parse(new TextDecoder().decode(args.subarray(0, split))), body: args.subarray(split) };
}
