// The chat page: every conversation with the assistant, the selected one's
// messages (tool calls as they run, tool results, pending permission
// requests with their buttons) and the box to continue it. The selection is
// the "id" query parameter, so the pill can open its conversation here.
import { Alert, Box, Button, IconButton, List, ListItemButton, ListItemText, Paper, Stack, TextField, Typography } from "@mui/material";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import Markdown from "react-markdown";
import { useSearchParams } from "react-router-dom";
import { logger } from "../../../bridge";
import { DeleteIcon } from "../../../core/icons";
import { errorText, showError } from "../../../core/snackbar";
import type { ChatMessage } from "../../../data/chat-message-repo";
import { Message, formatMessage } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { createConversation, deleteConversation, loadChatMessages, loadConversations, newConversation } from "../conversations";
import { allowToolAlways, pendingPermissions, resolveToolPermission } from "../permissions";
import { sendChatMessage } from "../run";
import type { StreamingMessage, ToolPermission } from "../../../state/agent-types";
import { toolLabel } from "../tool-label";
import { relativeTime } from "./time";

export const SCROLL_STICK_PX = 32;

const M = {
  newChat: { id: "new_chat", defaultMessage: "New chat" },
  newConversation: { id: "new_conversation", defaultMessage: "New conversation" },
  delete: { id: "delete", defaultMessage: "Delete" },
  empty: { id: "start_a_conversation_to_get_things_going", defaultMessage: "Start a conversation to get things going" },
  create: { id: "create_new_chat", defaultMessage: "Create new chat" },
  noMessages: { id: "no_messages_yet", defaultMessage: "No messages yet" },
  thinking: { id: "thinking", defaultMessage: "Thinking…" },
  using: { id: "using_toolname", defaultMessage: "Using {toolName}…" },
  used: { id: "used_toolname", defaultMessage: "Used {toolName}" },
  placeholder: { id: "type_a_message", defaultMessage: "Type a message..." },
  deny: { id: "deny", defaultMessage: "Deny" },
  allow: { id: "allow", defaultMessage: "Allow" },
  alwaysAllow: { id: "always_allow", defaultMessage: "Always allow" },
  send: { id: "send", defaultMessage: "Send" },
};

function ToolResultLine({ message }: { message: ChatMessage }) {
  const tools = useAppState((s) => s.toolInfoById);
  const name = String(message.metadata?.toolName ?? "");
  const reason = typeof message.metadata?.reason === "string" ? message.metadata.reason : "";
  return (
    <Typography variant="caption" color="text.secondary" data-tool-result={name}>
      {toolLabel(tools, name)}
      {reason ? ` — ${reason}` : ""}
    </Typography>
  );
}

function AssistantMessage({ message }: { message: ChatMessage }) {
  const streaming = useAppState((s) => s.streamingMessageById[message.id] as StreamingMessage | undefined);
  const tools = useAppState((s) => s.toolInfoById);
  return (
    <Stack spacing={0.5} data-message-role="assistant" data-message-id={message.id}>
      {streaming?.toolCalls.map((call) => (
        <Typography key={call.toolCallId} variant="caption" color="text.secondary" data-tool-call={call.toolName}>
          <Message {...(call.done ? M.used : M.using)} values={{ toolName: toolLabel(tools, call.toolName) }} />
        </Typography>
      ))}
      {message.content ? (
        <Box sx={{ "& p": { my: 0.5 } }}>
          <Markdown>{message.content}</Markdown>
        </Box>
      ) : (
        streaming?.isStreaming && (
          <Typography variant="body2" color="text.secondary">
            <Message {...M.thinking} />
          </Typography>
        )
      )}
    </Stack>
  );
}

function MessageItem({ message }: { message: ChatMessage }) {
  if (message.metadata?.type === "tool-result") return <ToolResultLine message={message} />;
  if (message.role === "user")
    return (
      <Box sx={{ display: "flex", justifyContent: "flex-end" }} data-message-role="user">
        <Paper variant="outlined" sx={{ px: 1.5, py: 1, maxWidth: "75%", whiteSpace: "pre-wrap" }}>
          {message.content}
        </Paper>
      </Box>
    );
  if (message.role === "assistant") return <AssistantMessage message={message} />;
  return null;
}

function permissionDetail(permission: ToolPermission): string {
  const { reason, ...params } = permission.params;
  const shown = typeof params.command === "string" ? params.command : typeof params.text === "string" ? params.text : "";
  return [shown, typeof reason === "string" && reason ? `— ${reason}` : ""].filter(Boolean).join(" ");
}

export function PermissionRequest({ permission }: { permission: ToolPermission }) {
  const store = useAppStoreApi();
  const tools = useAppState((s) => s.toolInfoById);
  return (
    <Paper variant="outlined" sx={{ p: 1.5 }} data-permission-id={permission.id}>
      <Typography variant="subtitle2">{toolLabel(tools, permission.toolId)}</Typography>
      <Typography variant="body2" sx={{ fontFamily: permission.params.command ? "monospace" : undefined, whiteSpace: "pre-wrap" }}>
        {permissionDetail(permission)}
      </Typography>
      <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
        <Button size="small" onClick={() => resolveToolPermission(store, permission.id, "denied")} data-action="deny">
          <Message {...M.deny} />
        </Button>
        <Button size="small" variant="contained" onClick={() => resolveToolPermission(store, permission.id, "allowed")} data-action="allow">
          <Message {...M.allow} />
        </Button>
        <Button size="small" onClick={() => allowToolAlways(store, permission.id)} data-action="always-allow">
          <Message {...M.alwaysAllow} />
        </Button>
      </Stack>
    </Paper>
  );
}

function Conversation({ conversationId }: { conversationId: string }) {
  const store = useAppStoreApi();
  const ids = useAppState((s) => s.chatMessageIdsByConversationId[conversationId]);
  const messagesById = useAppState((s) => s.chatMessageById);
  const permissionsById = useAppState((s) => s.toolPermissionById);
  const runError = useAppState((s) => s.agentStateByConversationId[conversationId]?.error ?? null);
  const messages = useMemo(() => (ids ?? []).map((id) => messagesById[id]).filter(Boolean), [ids, messagesById]);
  const pending = useMemo(() => pendingPermissions({ toolPermissionById: permissionsById }, conversationId), [permissionsById, conversationId]);
  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);

  useEffect(() => {
    loadChatMessages(store, conversationId).catch((e) => logger.error(`Failed to load chat messages: ${errorText(e)}`));
  }, [store, conversationId]);
  useEffect(() => {
    if (runError) setError(runError);
  }, [runError]);
  useLayoutEffect(() => {
    const element = scroller.current;
    if (element && stuck.current) element.scrollTop = element.scrollHeight;
  }, [messages, pending]);

  const send = async () => {
    const text = draft.trim();
    if (!text || sending) return;
    setSending(true);
    setError(null);
    setDraft("");
    try {
      await sendChatMessage(store, conversationId, text);
    } catch (e) {
      logger.error(`Failed to send message: ${errorText(e)}`);
      showError(store, e);
    } finally {
      setSending(false);
    }
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };

  return (
    <Stack sx={{ flex: 1, minWidth: 0, height: "100%" }} data-conversation-id={conversationId}>
      <Box
        ref={scroller}
        sx={{ flex: 1, overflowY: "auto", p: 2 }}
        data-testid="chat-messages"
        onScroll={(e) => {
          const element = e.currentTarget;
          stuck.current = element.scrollHeight - element.scrollTop - element.clientHeight <= SCROLL_STICK_PX;
        }}
      >
        <Stack spacing={1.5}>
          {messages.length === 0 && (
            <Typography color="text.secondary">
              <Message {...M.noMessages} />
            </Typography>
          )}
          {messages.map((message) => (
            <MessageItem key={message.id} message={message} />
          ))}
          {pending.map((permission) => (
            <PermissionRequest key={permission.id} permission={permission} />
          ))}
          {error && <Alert severity="error">{error}</Alert>}
        </Stack>
      </Box>
      <Stack direction="row" spacing={1} sx={{ p: 2 }}>
        <TextField
          fullWidth
          multiline
          maxRows={6}
          size="small"
          value={draft}
          placeholder={formatMessage(M.placeholder)}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={onKey}
          slotProps={{ htmlInput: { "data-testid": "chat-input" } }}
        />
        <Button variant="contained" disabled={sending || !draft.trim()} onClick={() => void send()} data-testid="chat-send">
          <Message {...M.send} />
        </Button>
      </Stack>
    </Stack>
  );
}

export function ChatsPage() {
  const store = useAppStoreApi();
  const [params, setParams] = useSearchParams();
  const conversationIds = useAppState((s) => s.chat.conversationIds);
  const conversations = useAppState((s) => s.conversationById);
  const wanted = params.get("id");
  const selected = wanted && conversations[wanted] ? wanted : (conversationIds[0] ?? null);

  useEffect(() => {
    void loadConversations(store);
  }, [store]);

  const select = (id: string) => setParams({ id }, { replace: true });
  const create = async () => {
    try {
      const conversation = await createConversation(store, newConversation(formatMessage(M.newConversation)));
      select(conversation.id);
    } catch (e) {
      showError(store, e);
    }
  };
  const remove = async (id: string) => {
    try {
      await deleteConversation(store, id);
      if (wanted === id) setParams({}, { replace: true });
    } catch (e) {
      showError(store, e);
    }
  };

  if (conversationIds.length === 0)
    return (
      <Stack spacing={2} alignItems="center" sx={{ mt: 8 }} data-testid="chats-empty">
        <Typography variant="h6">
          <Message {...M.empty} />
        </Typography>
        <Button variant="contained" onClick={() => void create()} data-testid="chat-create">
          <Message {...M.create} />
        </Button>
      </Stack>
    );

  return (
    <Stack direction="row" sx={{ height: "100%", minHeight: 0 }} data-testid="chats-page">
      <Stack sx={{ width: 260, borderRight: 1, borderColor: "divider" }}>
        <Box sx={{ p: 1 }}>
          <Button fullWidth variant="outlined" onClick={() => void create()} data-testid="chat-new">
            <Message {...M.newChat} />
          </Button>
        </Box>
        <List dense sx={{ overflowY: "auto" }}>
          {conversationIds.map((id) => {
            const conversation = conversations[id];
            if (!conversation) return null;
            return (
              <ListItemButton key={id} selected={id === selected} onClick={() => select(id)} data-conversation-row={id}>
                <ListItemText primary={conversation.title} secondary={relativeTime(conversation.updatedAt)} />
                <IconButton
                  size="small"
                  aria-label={formatMessage(M.delete)}
                  onClick={(e) => {
                    e.stopPropagation();
                    void remove(id);
                  }}
                >
                  <DeleteIcon size={16} />
                </IconButton>
              </ListItemButton>
            );
          })}
        </List>
      </Stack>
      {selected && <Conversation key={selected} conversationId={selected} />}
    </Stack>
  );
}
