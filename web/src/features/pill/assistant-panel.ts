// What the pill's assistant panel shows of the pill conversation, decided
// from the mirrored store: the messages worth showing, the pending tool
// permissions and the shortened last question.
import type { ChatMessage } from "../../data/chat-message-repo";
import type { AppState } from "../../state/store";
import type { StreamingMessage, ToolPermission } from "../../state/agent-types";

export type PanelState = Pick<
  AppState,
  "pillConversationId" | "chatMessageById" | "chatMessageIdsByConversationId" | "toolPermissionById" | "streamingMessageById"
>;

export interface PanelContent {
  conversationId: string | null;
  messages: ChatMessage[];
  permissions: ToolPermission[];
  // The conversation has no message at all and nothing is waiting.
  empty: boolean;
  userPrompt: string | null;
}

// Whitespace collapsed; up to nine words as they are, longer texts as the
// first four words, "..." and the last five.
export function shortenPrompt(text: string): string {
  const words = text.trim().split(/\s+/).filter(Boolean);
  if (words.length <= 9) return words.join(" ");
  return `${words.slice(0, 4).join(" ")} ... ${words.slice(-5).join(" ")}`;
}

export function panelContent(state: PanelState): PanelContent {
  const id = state.pillConversationId;
  const all = id
    ? (state.chatMessageIdsByConversationId[id] ?? []).map((m) => state.chatMessageById[m]).filter((m): m is ChatMessage => !!m)
    : [];
  const permissions = id
    ? (Object.values(state.toolPermissionById) as ToolPermission[])
        .filter((p) => p?.conversationId === id && p.status === "pending")
        .sort((a, b) => a.createdAt - b.createdAt)
    : [];
  const messages = all.filter((message) => {
    if (message.role === "user") return false;
    if (message.role === "assistant" && !message.content.trim()) {
      return (state.streamingMessageById[message.id] as StreamingMessage | undefined) !== undefined;
    }
    return true;
  });
  const lastUser = [...all].reverse().find((message) => message.role === "user");
  return {
    conversationId: id,
    messages,
    permissions,
    empty: all.length === 0 && permissions.length === 0,
    userPrompt: lastUser ? shortenPrompt(lastUser.content) : null,
  };
}
