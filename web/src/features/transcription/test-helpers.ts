// Helpers shared by this feature's tests: a recording fake of the providers'
// ways out and a reader of the multipart forms they send.
import type { HttpInit } from "./providers/http";

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: Uint8Array;
}

export type FakeReply = Response | ((request: SentRequest) => Response | Promise<Response>);

export function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}

export class FakeHttp {
  requests: SentRequest[] = [];
  private handler: (request: SentRequest) => Response | Promise<Response>;

  constructor(handler: (request: SentRequest) => Response | Promise<Response>) {
    this.handler = handler;
  }

  fetch = async (url: string, init: HttpInit): Promise<Response> => {
    const body = typeof init.body === "string" ? new TextEncoder().encode(init.body) : (init.body ?? new Uint8Array(0));
    const request = { url, method: init.method, headers: { ...(init.headers ?? {}) }, body };
    this.requests.push(request);
    return this.handler(request);
  };
}

export interface FormPart {
  name: string;
  filename?: string;
  contentType?: string;
  data: Uint8Array;
  text: string;
}

export function parseMultipart(contentType: string, body: Uint8Array): FormPart[] {
  const boundary = /boundary=(.+)$/.exec(contentType)?.[1];
  if (!boundary) throw new Error(`no boundary in ${contentType}`);
  const raw = new TextDecoder("latin1").decode(body);
  const chunks = raw.split(`--${boundary}`);
  if (chunks[chunks.length - 1]!.trim() !== "--") throw new Error("form does not end with the closing boundary");
  return chunks.slice(1, -1).map((chunk) => {
    const headEnd = chunk.indexOf("\r\n\r\n");
    const head = chunk.slice(2, headEnd);
    const data = chunk.slice(headEnd + 4, chunk.length - 2);
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? "";
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    const type = /Content-Type: (.+)/i.exec(head)?.[1]?.trim();
    const bytes = Uint8Array.from(data, (c) => c.charCodeAt(0));
    return { name, filename, contentType: type, data: bytes, text: new TextDecoder().decode(bytes) };
  });
}

export function tone(seconds: number, rate: number): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) out[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate);
  return out;
}
