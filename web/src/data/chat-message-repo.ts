// The messages of one agent chat, oldest first. The metadata is an object in
// the interface and JSON text in the database; text that no longer parses
// reads as no metadata rather than failing the whole conversation.
import { invoke } from "../bridge";
import { isoFromMillis, jsonObjectText, millisFromIso, rawList, textOr, type Raw } from "./convert";

export type ChatMessageMetadata = Record<string, unknown>;

export interface ChatMessage {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: string;
  metadata: ChatMessageMetadata | null;
}

export function chatMessageFromReply(raw: Raw): ChatMessage {
  return {
    id: textOr(raw.id, ""),
    conversationId: textOr(raw.conversationId, ""),
    role: textOr(raw.role, ""),
    content: textOr(raw.content, ""),
    createdAt: isoFromMillis(raw.createdAt),
    metadata: jsonObjectText(raw.metadata),
  };
}

export function chatMessageToWritten(message: ChatMessage): Raw {
  return {
    id: message.id,
    conversationId: message.conversationId,
    role: message.role,
    content: message.content,
    createdAt: millisFromIso(message.createdAt, "createdAt"),
    metadata: message.metadata ? JSON.stringify(message.metadata) : null,
  };
}

export const chatMessageRepository = {
  async listChatMessages(conversationId: string): Promise<ChatMessage[]> {
    return rawList(await invoke("chat_message_list", { conversationId })).map(chatMessageFromReply);
  },
  async createChatMessage(message: ChatMessage): Promise<ChatMessage> {
    return chatMessageFromReply(await invoke<Raw>("chat_message_create", { message: chatMessageToWritten(message) }));
  },
  async updateChatMessage(message: ChatMessage): Promise<ChatMessage> {
    return chatMessageFromReply(await invoke<Raw>("chat_message_update", { message: chatMessageToWritten(message) }));
  },
  async deleteChatMessages(ids: string[]): Promise<void> {
    await invoke("chat_message_delete_many", { ids });
  },
};
