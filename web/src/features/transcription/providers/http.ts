// What the batch providers share: the two ways out (the web view's own fetch,
// subject to cross-origin rules, and the native HTTP bridge, which is not),
// both replaceable in tests; a multipart form writer that gives the same
// bytes to either; the retry wrapper; and the base-URL rule (every provider
// host is a setting: the key's base URL when it has one).
import { fetch as nativeFetch } from "../../../bridge";

export interface HttpInit {
  method: string;
  headers?: Record<string, string>;
  body?: Uint8Array | string | null;
  signal?: AbortSignal;
}

export type HttpFetch = (url: string, init: HttpInit) => Promise<Response>;

const defaultPageFetch: HttpFetch = (url, init) =>
  globalThis.fetch(url, { method: init.method, headers: init.headers, body: init.body ?? null, signal: init.signal });
const defaultNativeFetch: HttpFetch = (url, init) =>
  nativeFetch(url, { method: init.method, headers: init.headers, body: init.body ?? null, signal: init.signal });

let fetchers = { page: defaultPageFetch, native: defaultNativeFetch };

export function pageFetch(url: string, init: HttpInit): Promise<Response> {
  return fetchers.page(url, init);
}

export function bridgeFetch(url: string, init: HttpInit): Promise<Response> {
  return fetchers.native(url, init);
}

// Tests route both ways out to a fake; null restores the real ones.
export function setProviderFetch(replacement: { page?: HttpFetch; native?: HttpFetch } | null): void {
  fetchers = replacement
    ? { page: replacement.page ?? defaultPageFetch, native: replacement.native ?? defaultNativeFetch }
    : { page: defaultPageFetch, native: defaultNativeFetch };
}

export type FormValue = string | { bytes: Uint8Array; filename: string; contentType: string };

export function buildMultipart(fields: [name: string, value: FormValue][]): { body: Uint8Array; contentType: string } {
  const boundary = `----LorvoForm${crypto.randomUUID().replace(/-/g, "")}`;
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of fields) {
    if (typeof value === "string") {
      pieces.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
      continue;
    }
    pieces.push(
      encoder.encode(
        `--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${value.filename}"\r\n` +
          `Content-Type: ${value.contentType}\r\n\r\n`,
      ),
    );
    pieces.push(value.bytes, encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    body.set(piece, offset);
    offset += piece.length;
  }
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

export const RETRY_ATTEMPTS = 3;
export const RETRY_DELAY_MS = 20;

export async function withRetries<T>(call: () => Promise<T>, attempts = RETRY_ATTEMPTS, delayMs = RETRY_DELAY_MS): Promise<T> {
  let last: unknown;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      return await call();
    } catch (error) {
      last = error;
      if (attempt < attempts) await new Promise((resolve) => setTimeout(resolve, delayMs));
    }
  }
  throw last;
}

export function trimSlash(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

// The key's base URL when it names one, else the service's public endpoint.
export function apiBase(configured: string | null | undefined, fallback: string): string {
  const base = (configured ?? "").trim();
  return trimSlash(base || fallback);
}

export async function replyText(response: Response): Promise<string> {
  try {
    return (await response.text()) || "Unknown error";
  } catch {
    return "Unknown error";
  }
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
