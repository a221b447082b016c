// fetch() on the native HTTP client: no cross-origin rules, the context's URL
// scope instead. The request body (an audio upload, most often) crosses as
// the raw bytes behind the call's arguments, never as Base64 text. The
// response body streams: chunks arrive as events in order of their index,
// and the end of the read says how many there were, so a chunk that arrives
// after it is still delivered before the stream closes.
import { invoke, invokeWithBytes } from "./core";
import { listen } from "./event";

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export interface NativeFetchInit {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  body?: string | Uint8Array | null;
  signal?: AbortSignal;
  connectTimeout?: number;
  maxRedirections?: number;
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function headerPairs(headers: NativeFetchInit["headers"]): [string, string][] {
  if (!headers) return [];
  return Array.isArray(headers) ? headers : Object.entries(headers);
}

export async function fetch(url: string, init: NativeFetchInit = {}): Promise<Response> {
  const args = {
    method: init.method ?? "GET",
    url,
    headers: headerPairs(init.headers),
    connectTimeout: init.connectTimeout ?? null,
    maxRedirections: init.maxRedirections ?? null,
  };
  const body = typeof init.body === "string" ? new TextEncoder().encode(init.body) : init.body;
  const rid = await (body == null
    ? invoke<number>("plugin:http|fetch", args)
    : invokeWithBytes<number>("plugin:http|fetch", args, body));
  const abort = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  if (init.signal?.aborted) {
    abort();
    throw new DOMException("The request was aborted", "AbortError");
  }
  init.signal?.addEventListener("abort", abort, { once: true });

  const head = await invoke<ResponseHead>("plugin:http|fetch_send", { rid });
  const noBody = head.status === 204 || head.status === 205 || head.status === 304 || init.method === "HEAD";
  const stream = noBody ? null : bodyStream(rid, init.signal);
  const response = new Response(stream, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}

function bodyStream(rid: number, signal?: AbortSignal): ReadableStream<Uint8Array> {
  const pending = new Map<number, Uint8Array>();
  let next = 0;
  let total: number | null = null;
  let unlisten: () => void = () => undefined;
  return new ReadableStream<Uint8Array>({
    async start(controller) {
      const flush = () => {
        while (pending.has(next)) {
          controller.enqueue(pending.get(next)!);
          pending.delete(next);
          next++;
        }
        if (total !== null && next >= total) {
          unlisten();
          controller.close();
        }
      };
      unlisten = await listen<{ index: number; chunk: string }>(`plugin:http/body/${rid}`, ({ payload }) => {
        pending.set(payload.index, fromBase64(payload.chunk));
        flush();
      });
      invoke<number>("plugin:http|fetch_read_body", { rid }).then(
        (count) => {
          total = count;
          flush();
        },
        (error) => {
          unlisten();
          controller.error(signal?.aborted ? new DOMException("The request was aborted", "AbortError") : error);
        },
      );
    },
    cancel() {
      unlisten();
      void invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => undefined);
    },
  });
}
