// The web view's WebSocket as the streaming sessions use it, behind a
// factory that tests replace, and the services' websocket bases. A base is a
// setting like every provider host: the key's base URL when it has one (its
// http or https scheme turned into ws or wss), else the service's endpoint.
import { apiBase } from "../providers/http";

export const SOCKET_OPEN = 1;

export interface StreamSocket {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null;
  send(data: string | ArrayBuffer | Uint8Array): void;
  close(code?: number, reason?: string): void;
}

export type StreamSocketFactory = (url: string, protocols?: string[]) => StreamSocket;

const browserSocket: StreamSocketFactory = (url, protocols) =>
  (protocols ? new WebSocket(url, protocols) : new WebSocket(url)) as unknown as StreamSocket;

let factory: StreamSocketFactory = browserSocket;

export function openStreamSocket(url: string, protocols?: string[]): StreamSocket {
  return factory(url, protocols);
}

// Tests route every socket to a fake; null restores the web view's own.
export function setStreamSocketFactory(replacement: StreamSocketFactory | null): void {
  factory = replacement ?? browserSocket;
}

export function websocketBase(configured: string | null | undefined, fallback: string): string {
  return apiBase(configured, fallback).replace(/^http(s?):\/\//i, (_, secure: string) => (secure ? "wss://" : "ws://"));
}
