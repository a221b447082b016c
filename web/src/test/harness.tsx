// What the web tests set up the same way: a fresh fake bridge for every test
// (removed again after it), a view rendered inside the providers every
// window has, and the API key record the key features store.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";
import { setTransport } from "../bridge";
import type { ApiKey } from "../data/api-key-repo";
import { LocaleProvider } from "../i18n";
import { StoreProvider } from "../state/context";
import type { AppStore } from "../state/store";
import { FakeTransport } from "./fake-transport";

// Before each test of the calling file (or describe block): `make` a bridge,
// install it and hand it to `take`; after each test, remove it.
export function withFakeTransport<T extends FakeTransport = FakeTransport>(
  take: (transport: T) => void = () => undefined,
  make: () => T = () => new FakeTransport() as T,
): void {
  beforeEach(() => {
    const transport = make();
    setTransport(transport);
    take(transport);
  });
  afterEach(() => setTransport(null));
}

// Renders `view` into a new element of the document, inside the store and
// locale providers, and waits for its first effects.
export async function renderWithStore(view: ReactNode, store: AppStore): Promise<{ host: HTMLElement; root: Root }> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => {
    root.render(
      <StoreProvider store={store}>
        <LocaleProvider>{view}</LocaleProvider>
      </StoreProvider>,
    );
  });
  return { host, root };
}

// Types `value` into a controlled input or text area the way React notices.
export function typeInto(input: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// A stored API key of `provider` with no models chosen yet.
export function apiKeyRecord(id: string, provider: string, change: Partial<ApiKey> = {}): ApiKey {
  return {
    id,
    name: id,
    provider,
    createdAt: "2026-01-01T00:00:00.000Z",
    keySuffix: null,
    keyFull: "secret",
    transcriptionModel: null,
    postProcessingModel: null,
    openRouterConfig: null,
    baseUrl: null,
    azureRegion: null,
    includeV1Path: null,
    ...change,
  };
}
