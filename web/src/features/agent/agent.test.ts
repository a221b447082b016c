import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatEvent, ChatInput, LanguageModelClient } from "../llm";
import { createAppStore, type AppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { loadChatMessages, loadConversations, deleteConversation, createConversation, newConversation } from "./conversations";
import { AgentLoop, type LoopEvent } from "./loop";
import { allowToolAlways, pendingPermissions, resolveToolPermission, PERMISSION_EXPIRY_MS } from "./permissions";
import { CHAT_AGENT, NO_PROVIDER, runAgent, sendChatMessage } from "./run";
import { ALWAYS_ALLOW_PREFIX, createTool, loadAgentTools } from "./tools";
import { startAgent } from "./start";
import type { ToolPermission } from "../../state/agent-types";

type Turn = ChatEvent[] | Error;

const call = (id: string, name: string, args: unknown): ChatEvent => ({
  type: "tool-call",
  id,
  name,
  arguments: typeof args === "string" ? args : JSON.stringify(args),
});
const say = (text: string): ChatEvent[] => [{ type: "text-delta", text }, { type: "finish", finishReason: "stop" }];

// A model that answers each request with the next scripted turn and keeps
// what it was sent.
function scriptedClient(turns: Turn[]): LanguageModelClient & { inputs: ChatInput[] } {
  const inputs: ChatInput[] = [];
  return {
    inputs,
    generateText: () => Promise.reject(new Error("not used")),
    async *streamChat(input: ChatInput) {
      inputs.push(structuredClone({ ...input, signal: undefined }));
      const turn = turns.shift() ?? say("no more turns");
      if (turn instanceof Error) throw turn;
      for (const event of turn) yield event;
    },
  };
}

let transport: FakeTransport;
withFakeTransport((t) => {
  transport = t;
  t.replies.set("chat_message_create", (args) => args.message);
  t.replies.set("chat_message_list", () => []);
  t.replies.set("conversation_create", (args) => args.conversation);
  t.replies.set("conversation_delete", () => null);
  t.replies.set("paste", () => null);
  t.replies.set("get_text_field_info", () => ({ cursorPosition: 3, selectionLength: 0, textContent: "abc" }));
  t.replies.set("get_screen_context", () => ({ screenContext: "Editor" }));
  t.replies.set("run_terminal_command", (args) => ({ stdout: `ran ${args.command}`, stderr: "", exitCode: 0 }));
  t.replies.set("plugin:event|emit_to", () => null);
});

function storeWithTools(powerMode = true): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => void (d.local.powerModeEnabled = powerMode));
  loadAgentTools(store);
  return store;
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("agent loop", () => {
  async function collect(loop: AgentLoop, onEvent?: (e: LoopEvent) => void) {
    const events: LoopEvent[] = [];
    for await (const event of loop.run([{ role: "user", content: "hi" }])) {
      events.push(event);
      onEvent?.(event);
    }
    return events;
  }
  const echo = { name: "echo", description: "Echo", parameters: { type: "object", properties: { v: { type: "string" } }, required: ["v"] } };

  it("runs calls in the model's order, sends every result before the next turn, and adds a required reason", async () => {
    const seen: unknown[] = [];
    const client = scriptedClient([
      [call("a", "echo", { v: "1", reason: "first" }), call("b", "echo", { v: "2" }), { type: "finish", finishReason: "tool-calls" }],
      say("done"),
    ]);
    const loop = new AgentLoop({
      client,
      systemPrompt: "sys",
      tools: [{ ...echo, execute: async (params, reason) => (seen.push([params, reason]), { success: true, result: `got ${params.v}` }) }],
    });
    const events = await collect(loop);
    expect(seen).toEqual([[{ v: "1" }, "first"], [{ v: "2" }, ""]]);
    expect(events.at(-1)).toEqual({ type: "finish", reason: "stop", text: "done" });
    expect(client.inputs[0].tools?.[0].parameters).toMatchObject({ required: ["v", "reason"], properties: { reason: { type: "string" } } });
    expect(client.inputs[0].toolChoice).toBe("auto");
    expect(client.inputs[1].messages.slice(-2)).toEqual([
      { role: "tool", toolCallId: "a", content: "got 1" },
      { role: "tool", toolCallId: "b", content: "got 2" },
    ]);
    expect(client.inputs[1].messages[0]).toEqual({ role: "system", content: "sys" });
  });

  it.each([
    ["an unknown tool", call("x", "nope", {}), "Unknown tool: nope", true],
    ["invalid JSON arguments, run with no parameters", call("x", "echo", "{not json"), '{"params":{}}', false],
    ["a thrown failure", call("x", "boom", {}), "exploded", true],
    ["a failure without a reason", call("x", "quiet", {}), "Tool execution failed", true],
  ])("gives the model the result of %s", async (_name, toolCall, text, isError) => {
    const client = scriptedClient([[toolCall], say("ok")]);
    const loop = new AgentLoop({
      client,
      systemPrompt: "s",
      tools: [
        { ...echo, execute: async (params) => ({ success: true, result: { params } }) },
        { ...echo, name: "boom", execute: async () => Promise.reject(new Error("exploded")) },
        { ...echo, name: "quiet", execute: async () => ({ success: false }) },
      ],
    });
    const events = await collect(loop);
    expect(events.find((e) => e.type === "tool-call-result")).toMatchObject({ text, isError });
    expect(client.inputs[1].messages.at(-1)).toEqual({ role: "tool", toolCallId: "x", content: text });
  });

  it("ends with max-iterations after the last turn's tools ran", async () => {
    const turns = Array.from({ length: 3 }, (_, i) => [call(`c${i}`, "echo", { v: String(i) })]);
    const ran: string[] = [];
    const loop = new AgentLoop({
      client: scriptedClient(turns),
      systemPrompt: "s",
      maxIterations: 3,
      tools: [{ ...echo, execute: async (p) => (ran.push(String(p.v)), { success: true }) }],
    });
    const events = await collect(loop);
    expect(ran).toEqual(["0", "1", "2"]);
    expect(events.at(-1)).toEqual({ type: "finish", reason: "max-iterations" });
  });

  it("finishes with the model's error, and aborted when stopped", async () => {
    const failing = new AgentLoop({ client: scriptedClient([new Error("HTTP 500: down")]), systemPrompt: "s", tools: [] });
    expect((await collect(failing)).at(-1)).toEqual({ type: "finish", reason: "error", error: "HTTP 500: down" });

    const stopped = new AgentLoop({
      client: scriptedClient([[{ type: "text-delta", text: "a" }, { type: "text-delta", text: "b" }], say("never")]),
      systemPrompt: "s",
      tools: [],
    });
    const events = await collect(stopped, (e) => e.type === "text-delta" && stopped.abort());
    expect(events.filter((e) => e.type === "text-delta")).toHaveLength(1);
    expect(events.at(-1)).toEqual({ type: "finish", reason: "aborted" });
  });
});

describe("tool permissions", () => {
  const pasteTool = () => createTool(storeWithTools().getState().toolInfoById.paste as never);

  async function startRun(store: AppStore, turns: Turn[]) {
    const client = scriptedClient(turns);
    const done = runAgent(store, "c1", CHAT_AGENT, { client: () => client });
    return { client, done };
  }
  const pendingOf = (store: AppStore) => pendingPermissions(store.getState(), "c1");
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 50 && !check(); i++) await vi.advanceTimersByTimeAsync(100);
  };

  it.each([
    ["allowed", "{}", 1],
    ["denied", "Tool call was denied by user", 0],
  ] as const)("a paste request %s gives the model %s", async (answer, result, pastes) => {
    vi.useFakeTimers();
    const store = storeWithTools();
    const { client, done } = await startRun(store, [[call("p", "paste", { text: "hello", reason: "asked" })], say("ok")]);
    await until(() => pendingOf(store).length === 1);
    const [request] = pendingOf(store);
    expect(request).toMatchObject({ toolId: "paste", params: { text: "hello", reason: "asked" }, conversationId: "c1" });
    expect(store.getState().agentStateByConversationId.c1.toolCalls[0]).toMatchObject({ status: "awaiting-permission", permissionId: request.id });
    expect(transport.callsTo("paste")).toHaveLength(0);
    resolveToolPermission(store, request.id, answer);
    await vi.advanceTimersByTimeAsync(600);
    await done;
    expect(transport.callsTo("paste")).toHaveLength(pastes);
    expect(client.inputs[1].messages.at(-1)).toMatchObject({ role: "tool", content: answer === "allowed" ? "{}" : result });
    const stored = store.getState().toolPermissionById[request.id] as ToolPermission;
    expect(stored.status).toBe(answer);
    expect(Boolean(stored.token)).toBe(answer === "allowed");
  });

  it("denies a request left unanswered for a minute, and ignores answers to finished requests", async () => {
    vi.useFakeTimers();
    const store = storeWithTools();
    const { client, done } = await startRun(store, [[call("p", "paste", { text: "x" })], say("ok")]);
    await until(() => pendingOf(store).length === 1);
    const [request] = pendingOf(store);
    expect(request.params.reason).toBe("");
    await vi.advanceTimersByTimeAsync(PERMISSION_EXPIRY_MS - 1000);
    expect(pendingOf(store)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(client.inputs[1].messages.at(-1)?.content).toBe("Tool call was denied by user");
    resolveToolPermission(store, request.id, "allowed");
    expect((store.getState().toolPermissionById[request.id] as ToolPermission).status).toBe("denied");
  });

  it("always allow records the rule, so later pastes in any conversation run without asking", async () => {
    vi.useFakeTimers();
    const store = storeWithTools();
    const { done } = await startRun(store, [[call("p", "paste", { text: "one" })], say("ok")]);
    await until(() => pendingOf(store).length === 1);
    allowToolAlways(store, pendingOf(store)[0].id);
    expect(localStorage.getItem(`${ALWAYS_ALLOW_PREFIX}paste`)).toBe("true");
    await vi.advanceTimersByTimeAsync(600);
    await done;

    const client = scriptedClient([[call("q", "paste", { text: "two" })], say("ok")]);
    await runAgent(store, "c2", CHAT_AGENT, { client: () => client });
    expect(transport.callsTo("paste").map((a) => a.text)).toEqual(["one", "two"]);
    expect(Object.keys(store.getState().toolPermissionById)).toHaveLength(1);

    pasteTool().setAlwaysAllow({}, false);
    expect(localStorage.getItem(`${ALWAYS_ALLOW_PREFIX}paste`)).toBeNull();
  });
});

describe("permission answers from the pill", () => {
  it.each([
    [{ status: "allowed", alwaysAllow: true }, "allowed", "true"],
    [{ status: "denied" }, "denied", null],
    [{ status: "maybe" }, "pending", null],
  ])("%o leaves the request %s", async (answer, status, rule) => {
    const store = storeWithTools();
    const stop = startAgent(store);
    store.setState((d) => {
      d.toolPermissionById.p1 = { id: "p1", toolId: "run_terminal_command", params: {}, status: "pending", conversationId: "c", createdAt: 0 };
    });
    await Promise.resolve();
    transport.deliver("overlay-resolve-permission", { permissionId: "p1", ...answer });
    expect((store.getState().toolPermissionById.p1 as ToolPermission).status).toBe(status);
    expect(localStorage.getItem(`${ALWAYS_ALLOW_PREFIX}run_terminal_command`)).toBe(rule);
    stop();
  });
});

describe("agent runs", () => {
  it("stores the user message, the tool call turn, its result and the answer, and reads the screen without asking once always allowed", async () => {
    const store = storeWithTools();
    localStorage.setItem(`${ALWAYS_ALLOW_PREFIX}get_accessibility_info`, "true");
    const client = scriptedClient([
      [{ type: "text-delta", text: "Let me look." }, call("t1", "get_accessibility_info", { reason: "see the field" })],
      say("The field says abc."),
    ]);
    await sendChatMessage(store, "c1", "What is in my field?", { client: () => client });

    const written = transport.callsTo("chat_message_create").map((a) => a.message);
    expect(written.map((m) => [m.role, m.content])).toEqual([
      ["user", "What is in my field?"],
      ["system", JSON.stringify({ cursorPosition: 3, selectionLength: 0, textContent: "abc", screenContext: "Editor" })],
      ["assistant", "Let me look."],
      ["assistant", "The field says abc."],
    ]);
    expect(JSON.parse(written[1].metadata)).toEqual({ type: "tool-result", toolCallId: "t1", toolName: "get_accessibility_info", reason: "see the field" });
    expect(JSON.parse(written[2].metadata)).toEqual({
      type: "reasoning",
      toolCalls: [{ id: "t1", name: "get_accessibility_info", arguments: JSON.stringify({ reason: "see the field" }) }],
    });
    expect(written[3].metadata).toBeNull();
    expect(store.getState().toolPermissionById).toEqual({});
    expect(store.getState().agentStateByConversationId).toEqual({});
    expect(store.getState().streamingMessageById).toEqual({});
    // The next run reads the stored conversation back as its history.
    const next = scriptedClient([say("again")]);
    await sendChatMessage(store, "c1", "thanks", { client: () => next });
    expect(next.inputs[0].messages.slice(1).map((m) => m.role)).toEqual(["user", "assistant", "tool", "assistant", "user"]);
    expect(next.inputs[0].messages[2].toolCalls?.[0].name).toBe("get_accessibility_info");
  });

  it("offers end_conversation only in the pill conversation, and stops the run after it", async () => {
    const store = storeWithTools(false);
    const chat = scriptedClient([say("hi")]);
    await sendChatMessage(store, "chat", "hi", { client: () => chat });
    expect(chat.inputs[0].tools?.map((t) => t.name)).toEqual(["paste", "get_accessibility_info"]);

    store.setState((d) => void (d.pillConversationId = "pill"));
    const pill = scriptedClient([[call("e", "end_conversation", {})], say("never asked")]);
    await sendChatMessage(store, "pill", "bye", { client: () => pill });
    expect(pill.inputs).toHaveLength(1);
    expect(pill.inputs[0].tools?.map((t) => t.name)).toEqual(["paste", "get_accessibility_info", "end_conversation"]);
    expect(transport.callsTo("plugin:event|emit_to")).toEqual([expect.objectContaining({ event: "assistant-mode-close" })]);
  });

  it("refuses a paste without text instead of pasting, and tells the model why", async () => {
    const store = storeWithTools();
    localStorage.setItem(`${ALWAYS_ALLOW_PREFIX}paste`, "true");
    const client = scriptedClient([[call("p", "paste", "{broken")], say("sorry")]);
    await sendChatMessage(store, "c1", "paste", { client: () => client });
    expect(client.inputs[1].messages.at(-1)?.content).toBe('Invalid arguments: "text" must be a string');
    expect(transport.callsTo("paste")).toHaveLength(0);
  });

  it("answers the terminal tool with Unknown tool when power mode was off at start", async () => {
    const store = storeWithTools(false);
    const client = scriptedClient([[call("r", "run_terminal_command", { command: "ls" })], say("ok")]);
    await sendChatMessage(store, "c1", "list", { client: () => client });
    expect(client.inputs[1].messages.at(-1)?.content).toBe("Unknown tool: run_terminal_command");
    expect(transport.callsTo("run_terminal_command")).toHaveLength(0);
  });

  it("fails without a model, ends in error on a model failure, and keeps the user message either way", async () => {
    const store = storeWithTools();
    await expect(sendChatMessage(store, "c1", "hi", { client: () => null })).rejects.toThrow(NO_PROVIDER);
    let status: string | undefined;
    const unsubscribe = store.subscribe((s) => (status = s.agentStateByConversationId.c1?.status ?? status));
    await sendChatMessage(store, "c1", "again", { client: () => scriptedClient([new Error("HTTP 401: bad key")]) });
    unsubscribe();
    expect(status).toBe("error");
    expect(transport.callsTo("chat_message_create").map((a) => a.message.role)).toEqual(["user", "user", "assistant"]);
    expect(store.getState().agentStateByConversationId).toEqual({});
    // The empty turn the failure left is stored but not sent to the model again.
    const next = scriptedClient([say("back")]);
    await sendChatMessage(store, "c1", "retry", { client: () => next });
    expect(next.inputs[0].messages.slice(1)).toEqual([
      { role: "user", content: "hi" },
      { role: "user", content: "again" },
      { role: "user", content: "retry" },
    ]);
  });

  it("a failing write of the user message fails the send before any model request", async () => {
    const store = storeWithTools();
    transport.replies.set("chat_message_create", () => {
      throw "disk full";
    });
    const client = scriptedClient([say("x")]);
    await expect(sendChatMessage(store, "c1", "hi", { client: () => client })).rejects.toBe("disk full");
    expect(client.inputs).toHaveLength(0);
  });
});

describe("conversation store", () => {
  it("keeps a conversation created while the list loads, and lists the rest in the returned order", async () => {
    const store = createAppStore({ persists: false });
    let answer: (rows: unknown[]) => void = () => undefined;
    transport.replies.set("conversation_list", () => new Promise((resolve) => (answer = resolve)));
    const loading = loadConversations(store);
    await createConversation(store, { ...newConversation("New conversation"), id: "fresh" });
    answer([
      { id: "b", title: "B", createdAt: 2, updatedAt: 2 },
      { id: "a", title: "A", createdAt: 1, updatedAt: 1 },
    ]);
    await loading;
    expect(store.getState().chat).toEqual({ conversationIds: ["fresh", "b", "a"], status: "success" });
  });

  it("orders loaded messages by creation time, keeps unsaved ones, and deletes a conversation with its messages", async () => {
    const store = createAppStore({ persists: false });
    await createConversation(store, newConversation("New conversation"));
    await createConversation(store, { ...newConversation("Second"), id: "c1" });
    expect(store.getState().chat.conversationIds[0]).toBe("c1");
    store.setState((d) => {
      d.chatMessageById.live = { id: "live", conversationId: "c1", role: "assistant", content: "", createdAt: "2026-01-01T00:00:03.000Z", metadata: null };
      d.chatMessageIdsByConversationId.c1 = ["live"];
    });
    transport.replies.set("chat_message_list", () => [
      { id: "b", conversationId: "c1", role: "assistant", content: "b", createdAt: 2000, metadata: null },
      { id: "a", conversationId: "c1", role: "user", content: "a", createdAt: 1000, metadata: null },
    ]);
    await loadChatMessages(store, "c1");
    expect(store.getState().chatMessageIdsByConversationId.c1).toEqual(["a", "b", "live"]);
    await deleteConversation(store, "c1");
    expect(store.getState().chatMessageById).toEqual({});
    expect(store.getState().chat.conversationIds).toHaveLength(1);
    expect(transport.callsTo("conversation_delete")).toEqual([{ id: "c1" }]);
  });
});
