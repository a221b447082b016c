// The three ways a language-model request leaves the web view, behind one
// injectable set so every client can be driven by a fake in tests: the web
// view's own fetch, the native HTTP bridge (no cross-origin rules), and the
// native hedged POST. Also the request error that carries the status and the
// retry hint of a failed reply, and the URL form that is safe to log.
import { fetch as nativeFetch, invoke } from "../../bridge";

export interface RequestInitLike {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export type FetchLike = (url: string, init?: RequestInitLike) => Promise<Response>;

export interface HedgePostReply {
  status: number;
  body: string;
}

export interface LlmTransports {
  web: FetchLike;
  native: FetchLike;
  hedgePost(url: string, headers: Record<string, string>, body: string, fresh: boolean): Promise<HedgePostReply>;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
}

export const defaultTransports: LlmTransports = {
  web: (url, init) => globalThis.fetch(url, init),
  native: (url, init) => nativeFetch(url, init),
  hedgePost: (url, headers, body, fresh) =>
    invoke<HedgePostReply>("hedge_post_json", { url, headers, body, fresh }),
  invoke: (command, args) => invoke(command, args),
};

export class LlmRequestError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
    readonly retryAfterSeconds: number | null = null,
  ) {
    super(message);
    this.name = "LlmRequestError";
  }
}

// The URL without its query, so a key passed as a query parameter (Gemini)
// never reaches a log line.
export function loggableUrl(url: string): string {
  const cut = url.search(/[?#]/);
  return cut < 0 ? url : url.slice(0, cut);
}

function positiveSeconds(value: string | null): number | null {
  if (!value) return null;
  const seconds = Number(value.trim());
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

// The provider's own message from an error body ({error: {message}},
// {error: "text"}, {message}), else the body itself, else the status text.
export function providerMessage(status: number, statusText: string, body: string): string {
  try {
    const parsed = JSON.parse(body) as Record<string, unknown>;
    const error = parsed.error;
    if (typeof error === "string" && error) return `${status} ${error}`;
    if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
      return `${status} ${(error as { message: string }).message}`;
    if (typeof parsed.message === "string" && parsed.message) return `${status} ${parsed.message}`;
  } catch {
    // not JSON: the text itself below
  }
  // A long body (an HTML error page) is cut so notices and logs stay readable.
  const text = body.trim().slice(0, 300);
  return text ? `${status} ${text}` : `${status} ${statusText || "request failed"}`;
}

export function errorFromReply(status: number, statusText: string, body: string, retryAfter: string | null) {
  return new LlmRequestError(providerMessage(status, statusText, body), status, positiveSeconds(retryAfter));
}

// POSTs a JSON body and answers the parsed reply; a status other than 2xx
// throws an `LlmRequestError` with the provider's message.
export async function postJson<T>(
  fetcher: FetchLike,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  signal?: AbortSignal,
): Promise<T> {
  const response = await fetcher(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(body),
    signal,
  });
  const text = await response.text();
  if (!response.ok) throw errorFromReply(response.status, response.statusText, text, response.headers.get("retry-after"));
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new LlmRequestError(`Unreadable reply from ${loggableUrl(url)}`, response.status);
  }
}

export async function getJson<T>(fetcher: FetchLike, url: string, headers: Record<string, string>, signal?: AbortSignal) {
  const response = await fetcher(url, { method: "GET", headers, signal });
  const text = await response.text();
  if (!response.ok) throw errorFromReply(response.status, response.statusText, text, response.headers.get("retry-after"));
  return JSON.parse(text) as T;
}

// A POST whose reply is an event stream: fails like postJson on a bad
// status, else hands back the response whose body the caller reads.
export async function postStream(
  fetcher: FetchLike,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  signal?: AbortSignal,
): Promise<Response> {
  const response = await fetcher(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "text/event-stream", ...headers },
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) {
    const text = await response.text();
    throw errorFromReply(response.status, response.statusText, text, response.headers.get("retry-after"));
  }
  return response;
}

export function abortError(): DOMException {
  return new DOMException("The request was aborted", "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException && error.name === "AbortError";
}

// Resolves after `ms`, or rejects at once when the signal fires.
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
