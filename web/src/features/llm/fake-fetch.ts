// A scripted stand-in for a fetch transport in the clients' tests: records
// every request and answers from a queue of replies (or a function).
import type { FetchLike, RequestInitLike, LlmTransports, HedgePostReply } from "./http";

export interface Recorded {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: any;
  signal?: AbortSignal;
}

export type Reply = Response | ((request: Recorded) => Response | Promise<Response>);

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });
}

export function sse(events: unknown[]): Response {
  const text = events.map((event) => `data: ${typeof event === "string" ? event : JSON.stringify(event)}\n\n`).join("");
  const bytes = new TextEncoder().encode(text);
  // Cut into small pieces so event boundaries fall inside chunks.
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (let i = 0; i < bytes.length; i += 7) controller.enqueue(bytes.subarray(i, i + 7));
      controller.close();
    },
  });
  return new Response(stream, { status: 200, headers: { "Content-Type": "text/event-stream" } });
}

// A reply that never comes; it rejects when the request is aborted.
export function never(request: Recorded): Promise<Response> {
  return new Promise((_, reject) =>
    request.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
  );
}

export class FakeFetch {
  requests: Recorded[] = [];
  constructor(private readonly replies: Reply[] = []) {}
  push(...replies: Reply[]): this {
    this.replies.push(...replies);
    return this;
  }
  readonly fetch: FetchLike = async (url: string, init: RequestInitLike = {}) => {
    const request: Recorded = {
      url,
      method: init.method ?? "GET",
      headers: init.headers ?? {},
      body: init.body ? JSON.parse(init.body) : undefined,
      signal: init.signal,
    };
    this.requests.push(request);
    const reply = this.replies.shift();
    if (!reply) throw new Error(`unexpected request to ${url}`);
    return typeof reply === "function" ? reply(request) : reply;
  };
}

export function fakeTransports(
  web: FakeFetch,
  native: FakeFetch = web,
  hedge: (url: string, headers: Record<string, string>, body: string, fresh: boolean) => Promise<HedgePostReply> = () =>
    Promise.reject(new Error("no hedge")),
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.reject(new Error("no invoke")),
): LlmTransports {
  return {
    web: web.fetch,
    native: native.fetch,
    hedgePost: hedge,
    invoke: invoke as LlmTransports["invoke"],
  };
}

export const completion = (content: string, extra: Record<string, unknown> = {}) =>
  json(200, { choices: [{ message: { content } }], usage: { total_tokens: 7 }, ...extra });
