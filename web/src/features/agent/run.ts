// A run of the agent on one conversation: the model client of the agent
// settings, the tools this conversation may use behind the permission flow,
// the stored messages as history, and every loop event reflected in the
// store (the message being written, the run state) and written through the
// data commands (the user message, each finished turn, each tool result).
import { logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { ChatMessage as StoredMessage } from "../../data/chat-message-repo";
import { createLanguageModelClient, resolveAgentPrefs, type ChatMessage, type LanguageModelClient, type ToolCall } from "../llm";
import type { AppState, AppStore } from "../../state/store";
import { conversationMessages, createChatMessage, putChatMessage } from "./conversations";
import { AgentLoop, type LoopTool } from "./loop";
import { executeWithPermission } from "./permissions";
import { createTool, END_CONVERSATION, toolInfos, type AgentTool } from "./tools";
import type { AgentRunState, StreamingMessage, ToolInfo } from "../../state/agent-types";

export const NO_PROVIDER = "No LLM provider configured";

export interface AgentConfig {
  agentType: "chat";
  maxIterations: number;
  systemPrompt: string;
  toolFilter(tool: ToolInfo, context: { state: AppState; conversationId: string }): boolean;
}

export const CHAT_SYSTEM_PROMPT = [
  "You are a helpful assistant running on the user's desktop with access to tools.",
  "Use the available tools when needed to help the user.",
  "When the user refers to something on their screen, read the context using your tools — don't ask them to paste it.",
  "After completing a task, deliver the result using the appropriate tool (e.g. paste text into their field) and respond concisely.",
  "Iteratively solve larger tasks, break them down into smaller steps and use your tools to complete each step, delivering results as you go.",
].join(" ");

export const CHAT_AGENT: AgentConfig = {
  agentType: "chat",
  maxIterations: 20,
  systemPrompt: CHAT_SYSTEM_PROMPT,
  toolFilter: (tool, { state, conversationId }) =>
    conversationId === state.pillConversationId ? tool.scope !== "chat" : tool.scope !== "pill",
};

export interface RunDeps {
  // The model client; by default the one of the agent settings.
  client?: (state: AppState) => LanguageModelClient | null;
  // The tool behind a description; by default the desktop tools.
  tool?: (info: ToolInfo) => AgentTool;
}

function defaultClient(state: AppState): LanguageModelClient | null {
  const route = resolveAgentPrefs(state);
  return createLanguageModelClient(route, state.apiKeyById).client;
}

// The stored messages as the model reads them.
export function historyOf(messages: StoredMessage[]): ChatMessage[] {
  const history: ChatMessage[] = [];
  for (const message of messages) {
    const metadata = message.metadata ?? {};
    if (metadata.type === "tool-result") {
      history.push({ role: "tool", toolCallId: String(metadata.toolCallId ?? ""), content: message.content });
    } else if (message.role === "assistant") {
      const calls = metadata.type === "reasoning" && Array.isArray(metadata.toolCalls) ? (metadata.toolCalls as ToolCall[]) : [];
      // A turn cut off before it said or called anything (a failed model
      // request) carries nothing, and services refuse an empty assistant turn.
      if (!message.content && calls.length === 0) continue;
      history.push({
        role: "assistant",
        ...(message.content ? { content: message.content } : {}),
        ...(calls.length > 0 ? { toolCalls: calls } : {}),
      });
    } else if (message.role === "user") {
      history.push({ role: "user", content: message.content });
    }
  }
  return history;
}

function updateRun(store: AppStore, conversationId: string, change: (run: AgentRunState) => void): void {
  store.setState((draft) => {
    const run = draft.agentStateByConversationId[conversationId];
    if (run) change(run);
  });
}

function updateStreaming(store: AppStore, messageId: string, change: (entry: StreamingMessage) => void): void {
  store.setState((draft) => {
    const entry = draft.streamingMessageById[messageId] as StreamingMessage | undefined;
    if (entry) change(entry);
  });
}

function dropStreaming(store: AppStore, messageId: string): void {
  store.setState((draft) => void delete draft.streamingMessageById[messageId]);
}

export async function runAgent(store: AppStore, conversationId: string, config: AgentConfig, deps: RunDeps = {}): Promise<void> {
  store.setState((draft) => {
    draft.agentStateByConversationId[conversationId] = {
      status: "idle",
      agentType: config.agentType,
      iteration: 0,
      maxIterations: config.maxIterations,
      toolCalls: [],
      currentToolIndex: 0,
      aborted: false,
      error: null,
    };
  });
  const state = store.getState();
  const client = (deps.client ?? defaultClient)(state);
  if (!client) throw new Error(NO_PROVIDER);

  const makeTool = deps.tool ?? createTool;
  const tools: LoopTool[] = toolInfos(store)
    .filter((info) => config.toolFilter(info, { state, conversationId }))
    .map((info) => {
      const tool = makeTool(info);
      return {
        name: info.id,
        description: `${info.description}. ${info.instructions}`,
        parameters: info.schema,
        execute: (params, reason) =>
          executeWithPermission(tool, params, reason, {
            store,
            conversationId,
            onPending: (permissionId) =>
              updateRun(store, conversationId, (run) => {
                const last = run.toolCalls[run.toolCalls.length - 1];
                if (!last) return;
                last.permissionId = permissionId;
                last.status = "awaiting-permission";
              }),
          }),
      };
    });

  const loop = new AgentLoop({ client, systemPrompt: config.systemPrompt, tools, maxIterations: config.maxIterations });
  let current: StoredMessage | null = null;
  let currentCalls: ToolCall[] = [];
  let results = 0;
  const reasons = new Map<string, string>();

  const saveCurrent = async () => {
    if (!current) return;
    const message = store.getState().chatMessageById[current.id] ?? current;
    const saved: StoredMessage = {
      ...message,
      content: message.content ?? "",
      metadata: currentCalls.length > 0 ? { type: "reasoning", toolCalls: currentCalls } : null,
    };
    const id = current.id;
    current = null;
    await createChatMessage(store, saved);
    dropStreaming(store, id);
  };

  const events = loop.run(historyOf(conversationMessages(state, conversationId)));
  try {
    for await (const event of events) {
      switch (event.type) {
        case "iteration-start": {
          await saveCurrent();
          const message: StoredMessage = {
            id: crypto.randomUUID(),
            conversationId,
            role: "assistant",
            content: "",
            createdAt: new Date().toISOString(),
            metadata: null,
          };
          current = message;
          currentCalls = [];
          putChatMessage(store, message);
          store.setState((draft) => {
            draft.streamingMessageById[message.id] = { toolCalls: [], reasoning: "", isStreaming: true } satisfies StreamingMessage;
          });
          updateRun(store, conversationId, (run) => {
            run.iteration = event.iteration;
            run.status = "calling-llm";
            run.toolCalls = [];
          });
          break;
        }
        case "text-delta": {
          const id = current?.id;
          if (!id) break;
          store.setState((draft) => {
            const message = draft.chatMessageById[id];
            if (message) message.content += event.text;
          });
          break;
        }
        case "tool-call-start": {
          currentCalls.push({ id: event.toolCallId, name: event.toolName, arguments: event.arguments });
          reasons.set(event.toolCallId, event.reason);
          if (current) {
            updateStreaming(store, current.id, (entry) => {
              entry.isStreaming = false;
              entry.toolCalls.push({ toolCallId: event.toolCallId, toolName: event.toolName, done: false });
            });
          }
          updateRun(store, conversationId, (run) => {
            run.status = "processing-tools";
            run.currentToolIndex = results;
            run.toolCalls.push({ toolCallId: event.toolCallId, toolName: event.toolName, params: event.params, status: "pending" });
          });
          break;
        }
        case "tool-call-result": {
          const reason = reasons.get(event.toolCallId);
          await createChatMessage(store, {
            id: crypto.randomUUID(),
            conversationId,
            role: "system",
            content: event.text,
            createdAt: new Date().toISOString(),
            metadata: {
              type: "tool-result",
              toolCallId: event.toolCallId,
              toolName: event.toolName,
              ...(reason ? { reason } : {}),
            },
          });
          results += 1;
          if (current) {
            updateStreaming(store, current.id, (entry) => {
              for (const call of entry.toolCalls) if (call.toolCallId === event.toolCallId) call.done = true;
            });
          }
          updateRun(store, conversationId, (run) => {
            const call = run.toolCalls.find((c) => c.toolCallId === event.toolCallId);
            if (!call) return;
            call.status = event.isError ? "denied" : "done";
            call.result = { text: event.text };
          });
          if (event.toolName === END_CONVERSATION) {
            loop.abort();
            updateRun(store, conversationId, (run) => void (run.aborted = true));
          }
          break;
        }
        case "finish": {
          await saveCurrent();
          updateRun(store, conversationId, (run) => {
            run.status = event.reason === "error" ? "error" : "done";
            run.error = event.error ?? null;
          });
          break;
        }
      }
    }
  } catch (error) {
    logger.error(`Agent error: ${errorText(error)}`);
    updateRun(store, conversationId, (run) => {
      run.status = "error";
      run.error = errorText(error);
    });
    loop.abort();
    await events.return(undefined).catch(() => undefined);
  } finally {
    const left = current as StoredMessage | null;
    if (left) dropStreaming(store, left.id);
  }
}

// A user message in a conversation, then a chat run on it; the run state
// goes away afterwards, whatever happened.
export async function sendChatMessage(store: AppStore, conversationId: string, text: string, deps: RunDeps = {}): Promise<void> {
  await createChatMessage(store, {
    id: crypto.randomUUID(),
    conversationId,
    role: "user",
    content: text,
    createdAt: new Date().toISOString(),
    metadata: null,
  });
  try {
    await runAgent(store, conversationId, CHAT_AGENT, deps);
  } finally {
    store.setState((draft) => void delete draft.agentStateByConversationId[conversationId]);
  }
}
