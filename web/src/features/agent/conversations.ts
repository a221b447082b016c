// The conversation store operations: conversations and their messages are
// written through the data commands and kept in the store, each
// conversation's message ids in the order of their creation times.
import { logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { ChatMessage } from "../../data/chat-message-repo";
import { chatMessageRepository } from "../../data/chat-message-repo";
import type { Conversation } from "../../data/conversation-repo";
import { conversationRepository } from "../../data/conversation-repo";
import type { AppState, AppStore } from "../../state/store";

// A conversation created while the list was being read stays listed, first.
export async function loadConversations(store: AppStore): Promise<void> {
  const known = new Set(store.getState().chat.conversationIds);
  store.setState((draft) => void (draft.chat.status = "loading"));
  try {
    const conversations = await conversationRepository.listConversations();
    store.setState((draft) => {
      const listed = conversations.map((conversation) => conversation.id);
      const added = draft.chat.conversationIds.filter((id) => !known.has(id) && !listed.includes(id));
      for (const conversation of conversations) draft.conversationById[conversation.id] = conversation;
      draft.chat.conversationIds = [...added, ...listed];
      draft.chat.status = "success";
    });
  } catch (error) {
    logger.error(`Failed to load conversations: ${errorText(error)}`);
    store.setState((draft) => void (draft.chat.status = "error"));
  }
}

export async function createConversation(store: AppStore, conversation: Conversation): Promise<Conversation> {
  const stored = await conversationRepository.createConversation(conversation);
  store.setState((draft) => {
    draft.conversationById[stored.id] = stored;
    draft.chat.conversationIds = [stored.id, ...draft.chat.conversationIds.filter((id) => id !== stored.id)];
  });
  return stored;
}

export function newConversation(title: string): Conversation {
  const now = new Date().toISOString();
  return { id: crypto.randomUUID(), title, createdAt: now, updatedAt: now };
}

export async function deleteConversation(store: AppStore, id: string): Promise<void> {
  await conversationRepository.deleteConversation(id);
  store.setState((draft) => {
    delete draft.conversationById[id];
    draft.chat.conversationIds = draft.chat.conversationIds.filter((other) => other !== id);
    for (const messageId of draft.chatMessageIdsByConversationId[id] ?? []) {
      delete draft.chatMessageById[messageId];
      delete draft.streamingMessageById[messageId];
    }
    delete draft.chatMessageIdsByConversationId[id];
  });
}

const byCreation = (draft: AppState) => (a: string, b: string) => {
  const first = draft.chatMessageById[a]?.createdAt ?? "";
  const second = draft.chatMessageById[b]?.createdAt ?? "";
  return first < second ? -1 : first > second ? 1 : 0;
};

// The loaded messages join those the store already holds for the
// conversation (a turn still being written stays).
export async function loadChatMessages(store: AppStore, conversationId: string): Promise<void> {
  const messages = await chatMessageRepository.listChatMessages(conversationId);
  store.setState((draft) => {
    const ids = new Set(draft.chatMessageIdsByConversationId[conversationId] ?? []);
    for (const message of messages) {
      draft.chatMessageById[message.id] = message;
      ids.add(message.id);
    }
    draft.chatMessageIdsByConversationId[conversationId] = [...ids].sort(byCreation(draft));
  });
}

// Puts a message into the store only (a turn being written).
export function putChatMessage(store: AppStore, message: ChatMessage): void {
  store.setState((draft) => {
    const known = draft.chatMessageById[message.id] !== undefined;
    draft.chatMessageById[message.id] = message;
    const ids = draft.chatMessageIdsByConversationId[message.conversationId] ?? [];
    if (!known || !ids.includes(message.id)) ids.push(message.id);
    draft.chatMessageIdsByConversationId[message.conversationId] = ids;
  });
}

export async function createChatMessage(store: AppStore, message: ChatMessage): Promise<ChatMessage> {
  const stored = await chatMessageRepository.createChatMessage(message);
  putChatMessage(store, stored);
  return stored;
}

export function conversationMessages(state: AppState, conversationId: string): ChatMessage[] {
  return (state.chatMessageIdsByConversationId[conversationId] ?? [])
    .map((id) => state.chatMessageById[id])
    .filter((message): message is ChatMessage => message !== undefined);
}
