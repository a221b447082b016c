import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../../i18n";
import { StoreProvider } from "../../state/context";
import { createAppStore, type AppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { toolCatalogue } from "../agent/tools";
import { panelContent, shortenPrompt } from "./assistant-panel";
import { PillAssistantPanel } from "./PillAssistantPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: FakeTransport;
withFakeTransport(
  (t) => (transport = t),
  () => {
    const t = new FakeTransport("pill-overlay");
    for (const command of ["plugin:event|emit_to", "surface_main_window"]) t.replies.set(command, () => null);
    return t;
  },
);

const message = (id: string, role: string, content: string, metadata: Record<string, unknown> | null = null) => ({
  id,
  conversationId: "c1",
  role,
  content,
  createdAt: `2026-01-01T00:00:0${id.slice(1)}.000Z`,
  metadata,
});

let store: AppStore;
let root: Root;
let host: HTMLElement;
beforeEach(() => {
  store = createAppStore({ persists: false });
  store.setState((d) => {
    d.pillConversationId = "c1";
    d.toolInfoById = Object.fromEntries(toolCatalogue(true).map((t) => [t.id, t]));
  });
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

async function mount(typing = false) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <StoreProvider store={store}>
        <LocaleProvider>
          <PillAssistantPanel typing={typing} />
        </LocaleProvider>
      </StoreProvider>,
    ),
  );
}
const sent = () => transport.callsTo("plugin:event|emit_to").map((a) => [a.event, a.payload]);
const q = (selector: string) => host.querySelector(selector) as HTMLElement | null;

describe("pill assistant panel", () => {
  it.each([
    ["one two three", "one two three"],
    ["  a   b\n c d e f g h i ", "a b c d e f g h i"],
    ["w1 w2 w3 w4 w5 w6 w7 w8 w9 w10", "w1 w2 w3 w4 ... w6 w7 w8 w9 w10"],
  ])("shortens the question %j to %j", (text, shown) => expect(shortenPrompt(text)).toBe(shown));

  it("shows replies and tool results but not the user's messages or finished blank turns", () => {
    store.setState((d) => {
      d.chatMessageById = {
        m1: message("m1", "user", "Fix my text please"),
        m2: message("m2", "assistant", ""),
        m3: message("m3", "system", "{}", { type: "tool-result", toolCallId: "t", toolName: "paste" }),
        m4: message("m4", "assistant", ""),
      };
      d.chatMessageIdsByConversationId.c1 = ["m1", "m2", "m3", "m4"];
      d.streamingMessageById.m4 = { toolCalls: [], reasoning: "", isStreaming: true };
    });
    const content = panelContent(store.getState());
    expect(content.messages.map((m) => m.id)).toEqual(["m3", "m4"]);
    expect(content.userPrompt).toBe("Fix my text please");
    expect(content.empty).toBe(false);
  });

  it("draws a reply's Markdown once its renderer has loaded, keeping the text meanwhile", async () => {
    store.setState((d) => {
      d.chatMessageById = { m1: message("m1", "assistant", "Saved **two** files") };
      d.chatMessageIdsByConversationId.c1 = ["m1"];
    });
    await mount();
    const reply = () => q('[data-message-id="m1"]');
    expect(reply()?.textContent).toContain("two");
    await act(async () => void (await import("react-markdown")));
    expect(reply()?.querySelector("strong")?.textContent).toBe("two");
    expect(reply()?.textContent).not.toContain("**");
  });

  it("asks what to help with while empty, and closes the assistant", async () => {
    await mount();
    expect(host.textContent).toContain("What can I help you with?");
    expect(q("#pill-assistant-open")).toBeNull();
    await act(async () => q("#pill-assistant-close")!.click());
    expect(sent()).toEqual([["assistant-mode-close", {}]]);
  });

  it("answers a permission card and opens the conversation in the main window", async () => {
    store.setState((d) => {
      d.toolPermissionById.p1 = { id: "p1", toolId: "run_terminal_command", params: { command: "ls", reason: "list" }, status: "pending", conversationId: "c1", createdAt: 1 };
      d.toolPermissionById.p2 = { id: "p2", toolId: "paste", params: {}, status: "pending", conversationId: "other", createdAt: 1 };
    });
    await mount();
    expect(q('[data-permission-id="p2"]')).toBeNull();
    expect(q('[data-permission-id="p1"]')?.textContent).toContain("Run terminal command");
    await act(async () => q('[data-permission-id="p1"] [data-action="always-allow"]')!.click());
    await act(async () => q('[data-permission-id="p1"] [data-action="deny"]')!.click());
    await act(async () => q("#pill-assistant-open")!.click());
    expect(sent()).toEqual([
      ["overlay-resolve-permission", { permissionId: "p1", status: "allowed", alwaysAllow: true }],
      ["overlay-resolve-permission", { permissionId: "p1", status: "denied" }],
      ["open-pill-conversation", { conversationId: "c1" }],
      ["assistant-mode-close", {}],
    ]);
    expect(transport.callsTo("surface_main_window")).toHaveLength(1);
  });

  it("sends typed text trimmed on Enter and empties the field; blank text is not sent", async () => {
    vi.useFakeTimers();
    await mount(true);
    await act(async () => vi.advanceTimersByTime(150));
    vi.useRealTimers();
    const input = q('[data-testid="pill-typed-input"]') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    const type = (value: string) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const enter = () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await act(async () => type("   "));
    await act(async () => enter());
    await act(async () => type("  open my mail  "));
    await act(async () => enter());
    expect(sent()).toEqual([["assistant-typed-message", { text: "open my mail" }]]);
    expect(input.value).toBe("");
  });
});
