import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createAppStore, type AppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { apiKeyRecord, renderWithStore, withFakeTransport } from "../../test/harness";
import { AgentModeDialog } from "./AgentModeDialog";

let transport: FakeTransport;
withFakeTransport((t) => {
  transport = t;
  t.replies.set("user_preferences_get", () => null);
  t.replies.set("user_preferences_set", (a) => a.preferences);
  t.replies.set("hotkey_list", () => []);
});

let store: AppStore;
let host: HTMLElement;
let root: Root;
beforeEach(async () => {
  store = createAppStore({ persists: false });
  store.setState((d) => {
    d.settings.agentModeDialogOpen = true;
    d.apiKeyById.k1 = apiKeyRecord("k1", "openai");
    d.apiKeyById.k2 = apiKeyRecord("k2", "deepgram");
    d.settings.apiKeys = ["k2", "k1"];
  });
  ({ host, root } = await renderWithStore(<AgentModeDialog />, store));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const q = (selector: string) => document.body.querySelector(selector) as HTMLElement | null;
const click = async (element: Element | null) => act(async () => (element as HTMLElement).click());
const button = (name: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent === name) ?? null;

describe("assistant mode dialog", () => {
  it("asks before power mode goes on, and turns it off without asking", async () => {
    await click(q('[data-testid="power-mode-switch"]'));
    expect(q('[data-testid="power-mode-confirmation"]')?.textContent).toContain("Enable power mode?");
    await click(button("Cancel"));
    expect(store.getState().local.powerModeEnabled).toBe(false);

    await click(q('[data-testid="power-mode-switch"]'));
    await click(button("I understand, enable power mode"));
    expect(store.getState().local.powerModeEnabled).toBe(true);

    await click(q('[data-testid="power-mode-switch"]'));
    expect(store.getState().local.powerModeEnabled).toBe(false);
    expect(q('[data-testid="power-mode-confirmation"]')).toBeNull();
  });

  it("switches the agent route to API with the first language-model key, and closes on Done", async () => {
    expect(document.body.textContent).toContain("Assistant mode is disabled.");
    await click(q('[data-testid="agent-mode-api"]'));
    await act(async () => undefined);
    expect(store.getState().settings.agentMode).toMatchObject({ mode: "api", selectedApiKeyId: "k1" });
    const saved = transport.callsTo("user_preferences_set").at(-1).preferences;
    expect(saved).toMatchObject({ agentMode: "api", agentModeApiKeyId: "k1" });
    expect(q('[data-testid="agent-keys"]')?.textContent).toContain("OPENAI");
    expect(q('[data-testid="agent-keys"]')?.textContent).not.toContain("DEEPGRAM");

    await click(q('[data-testid="assistant-mode-switch"]'));
    expect(store.getState().local.assistantModeEnabled).toBe(true);
    await click(q('[data-testid="agent-mode-done"]'));
    expect(store.getState().settings.agentModeDialogOpen).toBe(false);
  });
});
