// Agent chats: a conversation is a title with its creation and last-update
// times (ISO text here, milliseconds on the native side). Deleting one
// deletes its messages with it.
import { invoke } from "../bridge";
import { isoFromMillis, millisFromIso, rawList, textOr, type Raw } from "./convert";

export interface Conversation {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
}

export function conversationFromReply(raw: Raw): Conversation {
  return {
    id: textOr(raw.id, ""),
    title: textOr(raw.title, ""),
    createdAt: isoFromMillis(raw.createdAt),
    updatedAt: isoFromMillis(raw.updatedAt),
  };
}

export function conversationToWritten(conversation: Conversation): Raw {
  return {
    id: conversation.id,
    title: conversation.title,
    createdAt: millisFromIso(conversation.createdAt, "createdAt"),
    updatedAt: millisFromIso(conversation.updatedAt, "updatedAt"),
  };
}

export const conversationRepository = {
  async listConversations(): Promise<Conversation[]> {
    return rawList(await invoke("conversation_list")).map(conversationFromReply);
  },
  async createConversation(conversation: Conversation): Promise<Conversation> {
    const reply = await invoke<Raw>("conversation_create", { conversation: conversationToWritten(conversation) });
    return conversationFromReply(reply);
  },
  async updateConversation(conversation: Conversation): Promise<Conversation> {
    const reply = await invoke<Raw>("conversation_update", { conversation: conversationToWritten(conversation) });
    return conversationFromReply(reply);
  },
  async deleteConversation(id: string): Promise<void> {
    await invoke("conversation_delete", { id });
  },
};
