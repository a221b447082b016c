import { act } from "react";
import type { Root } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createAppStore, type AppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore, typeInto, withFakeTransport } from "../../../test/harness";
import { DashboardLayout } from "../../../app/DashboardLayout";
import { ALWAYS_ALLOW_PREFIX, loadAgentTools } from "../tools";
import type { ToolPermission } from "../../../state/agent-types";
import { ChatsPage } from "./ChatsPage";

let transport: FakeTransport;
let conversations: unknown[];
let messages: unknown[];
withFakeTransport((t) => {
  transport = t;
  conversations = [];
  messages = [];
  t.replies.set("conversation_list", () => conversations);
  t.replies.set("conversation_create", (a) => a.conversation);
  t.replies.set("conversation_delete", () => null);
  t.replies.set("chat_message_list", () => messages);
  t.replies.set("chat_message_create", (a) => a.message);
  t.replies.set("plugin:app|version", () => "1.0.0");
});

let store: AppStore;
let host: HTMLElement;
let root: Root | null = null;
beforeEach(() => {
  localStorage.clear();
  store = createAppStore({ persists: false });
  loadAgentTools(store);
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

async function renderPage(path = "/dashboard/chats") {
  ({ host, root } = await renderWithStore(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route element={<DashboardLayout />}>
          <Route path="/dashboard/chats" element={<ChatsPage />} />
        </Route>
      </Routes>
    </MemoryRouter>,
    store,
  ));
  await act(async () => undefined);
}
const q = (selector: string) => host.querySelector(selector) as HTMLElement | null;
const click = async (element: Element | null) => act(async () => (element as HTMLElement).click());
const buttonNamed = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === name) ?? null;

describe("chat page", () => {
  it("offers a first chat when there is none, and lists Chats only while assistant mode is on", async () => {
    await renderPage();
    expect(host.textContent).toContain("Start a conversation to get things going");
    expect(q('[data-path="/dashboard/chats"]')).toBeNull();
    await act(async () => store.setState((d) => void (d.local.assistantModeEnabled = true)));
    expect(q('[data-path="/dashboard/chats"]')).not.toBeNull();

    await click(q('[data-testid="chat-create"]'));
    const [created] = transport.callsTo("conversation_create");
    expect(created.conversation.title).toBe("New conversation");
    expect(q(`[data-conversation-id="${created.conversation.id}"]`)).not.toBeNull();
    expect(host.textContent).toContain("No messages yet");
  });

  it("shows the selected conversation's messages, tool lines and pending permissions, and answers them", async () => {
    conversations = [
      { id: "c1", title: "First", createdAt: 1000, updatedAt: 1000 },
      { id: "c2", title: "Second", createdAt: 2000, updatedAt: 2000 },
    ];
    messages = [
      { id: "m1", conversationId: "c2", role: "user", content: "Run ls", createdAt: 1, metadata: null },
      { id: "m2", conversationId: "c2", role: "system", content: "{}", createdAt: 2, metadata: JSON.stringify({ type: "tool-result", toolCallId: "t", toolName: "paste", reason: "asked to" }) },
      { id: "m3", conversationId: "c2", role: "assistant", content: "**Done**", createdAt: 3, metadata: null },
    ];
    store.setState((d) => {
      d.toolPermissionById.p1 = { id: "p1", toolId: "paste", params: { text: "hi", reason: "why" }, status: "pending", conversationId: "c2", createdAt: 1 } satisfies ToolPermission;
      d.toolPermissionById.p2 = { id: "p2", toolId: "paste", params: {}, status: "pending", conversationId: "c1", createdAt: 1 } satisfies ToolPermission;
    });
    await renderPage("/dashboard/chats?id=c2");
    expect(transport.callsTo("chat_message_list")).toEqual([{ conversationId: "c2" }]);
    expect(q('[data-message-role="user"]')?.textContent).toBe("Run ls");
    expect(q('[data-tool-result="paste"]')?.textContent).toBe("Paste text — asked to");
    expect(q('[data-message-role="assistant"] strong')?.textContent).toBe("Done");
    expect(q('[data-permission-id="p2"]')).toBeNull();

    await click(q('[data-permission-id="p1"] [data-action="always-allow"]'));
    expect((store.getState().toolPermissionById.p1 as ToolPermission).status).toBe("allowed");
    expect(localStorage.getItem(`${ALWAYS_ALLOW_PREFIX}paste`)).toBe("true");
    expect(q('[data-permission-id="p1"]')).toBeNull();

    // A turn being written: its tool calls, then "Thinking…" while empty.
    await act(async () =>
      store.setState((d) => {
        d.chatMessageById.m4 = { id: "m4", conversationId: "c2", role: "assistant", content: "", createdAt: "2030-01-01T00:00:00.000Z", metadata: null };
        d.chatMessageIdsByConversationId.c2.push("m4");
        d.streamingMessageById.m4 = { toolCalls: [{ toolCallId: "a", toolName: "get_accessibility_info", done: false }], reasoning: "", isStreaming: false };
      }),
    );
    expect(q('[data-tool-call="get_accessibility_info"]')?.textContent).toBe("Using Read screen context…");
    await act(async () => store.setState((d) => void (d.streamingMessageById.m4 = { toolCalls: [], reasoning: "", isStreaming: true })));
    expect(q('[data-message-id="m4"]')?.textContent).toBe("Thinking…");
  });

  it("sends trimmed text once, ignores blank text, and shows why a send failed", async () => {
    conversations = [{ id: "c1", title: "First", createdAt: 1000, updatedAt: 1000 }];
    await renderPage();
    const input = q('[data-testid="chat-input"]') as HTMLTextAreaElement;
    await act(async () => typeInto(input, "   "));
    expect((q('[data-testid="chat-send"]') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => typeInto(input, "  hello  "));
    await click(q('[data-testid="chat-send"]'));
    await click(q('[data-testid="chat-send"]'));
    expect(transport.callsTo("chat_message_create").map((a) => a.message.content)).toEqual(["hello"]);
    // No agent key is configured.
    expect(store.getState().snackbarMessage).toBe("No LLM provider configured");
    expect(buttonNamed("Send")).not.toBeNull();
  });
});
