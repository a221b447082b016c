// A fetch function over the native hedged JSON request: the native side
// sends the POST and, when it is slow, a second copy on a fresh connection.
// "fresh" picks the unpooled client for the first attempt as well.
import { invoke } from "../../../bridge";

interface HedgeHttpResponse {
  status: number;
  body: string;
}

export type HedgedFetch = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

function headerMap(headers: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(headers).forEach((value, name) => {
    out[name] = value;
  });
  return out;
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

export function createHedgedFetch(fresh: boolean): HedgedFetch {
  return async (input, init = {}) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const headers = headerMap(init.headers ?? (input instanceof Request ? input.headers : undefined));
    const body = typeof init.body === "string" ? init.body : "";
    const signal = init.signal ?? undefined;
    if (signal?.aborted) throw abortError();
    const call = invoke<HedgeHttpResponse>("hedge_post_json", { url, headers, body, fresh });
    const reply = signal
      ? await Promise.race([
          call,
          new Promise<never>((_, reject) => signal.addEventListener("abort", () => reject(abortError()), { once: true })),
        ])
      : await call;
    return new Response(reply.body, { status: reply.status, headers: { "content-type": "application/json" } });
  };
}

export const hedgedFetch = createHedgedFetch(false);
export const freshHedgedFetch = createHedgedFetch(true);
