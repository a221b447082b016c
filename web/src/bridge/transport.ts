// The channel to the native side. In the application it is the runtime the
// native side installs in every page (window.__LORVO__): command calls over
// the app's own scheme and the delivery of events. Tests install their own.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface Transport {
  readonly label: string;
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  addListener(event: string, handler: (message: EventMessage) => void): number;
  removeListener(event: string, id: number): void;
}

declare global {
  interface Window {
    __LORVO__?: Transport;
  }
}

let installed: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  installed = transport;
}

export function transport(): Transport {
  const current = installed ?? (typeof window !== "undefined" ? window.__LORVO__ : undefined);
  if (!current) throw new Error("The native bridge is not available in this page");
  return current;
}
