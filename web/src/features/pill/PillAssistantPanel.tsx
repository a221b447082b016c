// The pill's assistant panel in agent mode: the pill conversation's replies,
// tool lines and pending permission cards, with buttons to close the
// assistant or open the conversation in the main window, and the typing row
// while the user types instead of speaking. Like the rest of the pill it only
// shows the mirrored store and sends requests to "main". The Markdown
// renderer is loaded only once the panel shows: the pill's page starts
// without it, and a reply drawn before it arrives shows as plain text.
import { Box, ButtonBase, InputBase, Tooltip } from "@mui/material";
import { Suspense, lazy, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { emitTo, invoke } from "../../bridge";
import { Message, formatMessage } from "../../i18n";
import { useAppState } from "../../state/context";
import type { ChatMessage } from "../../data/chat-message-repo";
import type { StreamingMessage, ToolPermission } from "../agent/types";
import { toolLabel } from "../agent/tool-label";
import { panelContent, type PanelState } from "./assistant-panel";
import { ArrowUpIcon, CloseIcon, InfoIcon, OpenInNewIcon, ToolIcon } from "../../core/icons";

const loadMarkdown = () => import("react-markdown");
const Markdown = lazy(loadMarkdown);

const TEXT = "rgba(255,255,255,0.9)";
const DIM = "rgba(255,255,255,0.55)";
const ERROR = "#ff6b6b";

// How far the panel stands above its window's bottom edge: each assistant
// size of the pill window is this much taller than the panel it holds
// (452 × 138 for 424 × 120, 600 × 276 for 572 × 258, 600 × 360 for
// 572 × 338). The pill row reaches up over the panel's lower edge, so the
// whole panel, its close button first, stays inside the window.
export function panelBottom(typing: boolean): number {
  return typing ? 22 : 18;
}

function send(event: string, payload: Record<string, unknown> = {}): void {
  emitTo("main", event, payload).catch((error) => console.warn(`${event} failed:`, error));
}

function PanelButton({ id, label, onClick, children }: { id: string; label: string; onClick(): void; children: ReactNode }) {
  return (
    <ButtonBase
      id={id}
      aria-label={label}
      title={label}
      onClick={onClick}
      sx={{ width: 24, height: 24, borderRadius: "12px", color: DIM, "&:hover": { color: TEXT, bgcolor: "rgba(255,255,255,0.08)" } }}
    >
      {children}
    </ButtonBase>
  );
}

function StreamingLines({ entry, tools }: { entry: StreamingMessage; tools: Record<string, unknown> }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {entry.toolCalls.map((call) => (
        <Box key={call.toolCallId} sx={{ color: DIM, fontSize: 12 }} data-tool-call={call.toolName}>
          <Message
            {...(call.done
              ? { id: "used_toolname", defaultMessage: "Used {toolName}" }
              : { id: "using_toolname", defaultMessage: "Using {toolName}…" })}
            values={{ toolName: toolLabel(tools, call.toolName) }}
          />
        </Box>
      ))}
      {entry.reasoning && (
        <>
          <ButtonBase onClick={() => setOpen(!open)} sx={{ color: DIM, fontSize: 12, alignSelf: "flex-start" }}>
            {entry.isStreaming ? (
              <Message id="thinking" defaultMessage="Thinking…" />
            ) : (
              <Message id="thought_process" defaultMessage="Thought process" />
            )}
          </ButtonBase>
          {open && <Box sx={{ maxHeight: 80, overflowY: "auto", color: DIM, fontSize: 12, whiteSpace: "pre-wrap" }}>{entry.reasoning}</Box>}
        </>
      )}
    </>
  );
}

function PanelMessage({ message, tools, entry }: { message: ChatMessage; tools: Record<string, unknown>; entry?: StreamingMessage }) {
  if (message.metadata?.type === "tool-result") {
    const name = String(message.metadata.toolName ?? "");
    const reason = typeof message.metadata.reason === "string" ? message.metadata.reason : "";
    return (
      <Box sx={{ color: DIM, fontSize: 12, display: "flex", alignItems: "center", gap: 0.5 }} data-tool-result={name}>
        <ToolIcon size={12} />
        <span>
          {toolLabel(tools, name)}
          {reason ? ` — ${reason}` : ""}
        </span>
      </Box>
    );
  }
  return (
    <Box data-message-id={message.id} sx={{ fontSize: 13, color: message.role === "system" ? ERROR : TEXT, "& p": { my: 0.5 } }}>
      {entry && <StreamingLines entry={entry} tools={tools} />}
      {message.content ? (
        <Suspense fallback={<p style={{ whiteSpace: "pre-wrap" }}>{message.content}</p>}>
          <Markdown>{message.content}</Markdown>
        </Suspense>
      ) : (
        <Box sx={{ color: DIM }}>
          <Message id="thinking" defaultMessage="Thinking…" />
        </Box>
      )}
    </Box>
  );
}

function PermissionCard({ permission, tools }: { permission: ToolPermission; tools: Record<string, unknown> }) {
  const { reason, ...params } = permission.params;
  const answer = (status: "allowed" | "denied", alwaysAllow = false) =>
    send("overlay-resolve-permission", { permissionId: permission.id, status, ...(alwaysAllow ? { alwaysAllow: true } : {}) });
  const button = (action: string, onClick: () => void, id: string, text: string, primary = false) => (
    <ButtonBase
      data-action={action}
      onClick={onClick}
      sx={{ px: 1.25, py: 0.5, borderRadius: "10px", fontSize: 12, color: TEXT, bgcolor: primary ? "primary.main" : "rgba(255,255,255,0.12)" }}
    >
      <Message id={id} defaultMessage={text} />
    </ButtonBase>
  );
  return (
    <Box data-permission-id={permission.id} sx={{ p: 1, borderRadius: "12px", border: "1px solid rgba(255,255,255,0.15)", color: TEXT }}>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", fontSize: 13 }}>
        <span>{toolLabel(tools, permission.toolId)}</span>
        <Tooltip title={<pre style={{ margin: 0 }}>{JSON.stringify(params, null, 2)}</pre>}>
          <Box component="span" sx={{ color: DIM, cursor: "default", display: "inline-flex" }} data-role="permission-params">
            <InfoIcon size={14} />
          </Box>
        </Tooltip>
      </Box>
      {typeof reason === "string" && reason && <Box sx={{ color: DIM, fontSize: 12 }}>{reason}</Box>}
      <Box sx={{ display: "flex", gap: 1, mt: 1 }}>
        {button("deny", () => answer("denied"), "deny", "Deny")}
        {button("allow", () => answer("allowed"), "allow", "Allow", true)}
        {button("always-allow", () => answer("allowed", true), "always_allow", "Always allow")}
      </Box>
    </Box>
  );
}

function TypingRow() {
  const [draft, setDraft] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, []);
  const submit = () => {
    const text = draft.trim();
    if (!text) return;
    send("assistant-typed-message", { text });
    setDraft("");
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      submit();
    }
  };
  return (
    <Box sx={{ display: "flex", gap: 1, alignItems: "center", height: 48, px: 1 }}>
      <InputBase
        fullWidth
        inputRef={input}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKey}
        placeholder={formatMessage({ id: "type_a_message", defaultMessage: "Type a message..." })}
        inputProps={{ "data-testid": "pill-typed-input" }}
        sx={{ color: TEXT, fontSize: 13 }}
      />
      <ButtonBase
        data-testid="pill-typed-send"
        disabled={!draft.trim()}
        onClick={submit}
        aria-label={formatMessage({ id: "send", defaultMessage: "Send" })}
        sx={{ width: 32, height: 32, flexShrink: 0, borderRadius: "16px", color: TEXT, bgcolor: "primary.main", opacity: draft.trim() ? 1 : 0.4 }}
      >
        <ArrowUpIcon size={16} />
      </ButtonBase>
    </Box>
  );
}

// `underRow`: how far the pill row below reaches up over the panel; the
// panel's content keeps clear of it while the pill shows (not while typing,
// when the pill folds away and the typing row takes the panel's foot).
export function PillAssistantPanel({ typing, underRow = 0 }: { typing: boolean; underRow?: number }) {
  const state = useAppState(
    useShallow(
      (s): PanelState => ({
        pillConversationId: s.pillConversationId,
        chatMessageById: s.chatMessageById,
        chatMessageIdsByConversationId: s.chatMessageIdsByConversationId,
        toolPermissionById: s.toolPermissionById,
        streamingMessageById: s.streamingMessageById,
      }),
    ),
  );
  const tools = useAppState((s) => s.toolInfoById);
  const content = useMemo(() => panelContent(state), [state]);
  // Loaded while the panel opens, before its first reply comes.
  useEffect(() => void loadMarkdown().catch((error) => console.warn("Markdown renderer failed to load:", error)), []);
  const empty = content.empty && !typing;
  const size = empty ? { width: 424, height: 120 } : { width: 572, height: typing ? 338 : 258 };

  const openInMain = () => {
    if (content.conversationId) send("open-pill-conversation", { conversationId: content.conversationId });
    invoke("surface_main_window").catch((error) => console.warn("surface_main_window failed:", error));
    send("assistant-mode-close");
  };

  return (
    <Box
      id="pill-assistant-panel"
      data-empty={empty}
      sx={{
        ...size,
        display: "flex",
        flexDirection: "column",
        borderRadius: "24px",
        bgcolor: "rgba(0,0,0,0.96)",
        border: "1px solid rgba(255,255,255,0.08)",
        backdropFilter: "blur(12px)",
        transition: "width 340ms, height 340ms",
        overflow: "hidden",
        flexShrink: 0,
        mb: `${-underRow}px`,
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, px: 1.5, pt: 1 }}>
        <PanelButton id="pill-assistant-close" label={formatMessage({ id: "close", defaultMessage: "Close" })} onClick={() => send("assistant-mode-close")}>
          <CloseIcon size={14} />
        </PanelButton>
        {!empty && (
          <PanelButton
            id="pill-assistant-open"
            label={formatMessage({ id: "open_the_current_assistant_conversation_in_the_main_window", defaultMessage: "Open the current assistant conversation in the main window." })}
            onClick={openInMain}
          >
            <OpenInNewIcon size={14} />
          </PanelButton>
        )}
        <Box sx={{ flex: 1, textAlign: "right", color: DIM, fontSize: 12, overflow: "hidden", whiteSpace: "nowrap", textOverflow: "ellipsis" }} data-role="user-prompt">
          {content.userPrompt}
        </Box>
      </Box>
      {empty ? (
        <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", color: TEXT, fontSize: 15, pb: `${underRow}px` }}>
          <Message id="what_can_i_help_you_with" defaultMessage="What can I help you with?" />
        </Box>
      ) : (
        <Box
          sx={{ flex: 1, overflowY: "auto", px: 2, pt: 1, pb: typing ? 1 : `${8 + underRow}px`, display: "flex", flexDirection: "column", gap: 1 }}
        >
          {content.messages.map((message, i) => (
            <Box key={message.id} sx={{ borderTop: i > 0 ? "1px solid rgba(255,255,255,0.08)" : "none", pt: i > 0 ? 1 : 0 }}>
              <PanelMessage message={message} tools={tools} entry={state.streamingMessageById[message.id] as StreamingMessage | undefined} />
            </Box>
          ))}
          {content.permissions.map((permission) => (
            <PermissionCard key={permission.id} permission={permission} tools={tools} />
          ))}
        </Box>
      )}
      {typing && <TypingRow />}
    </Box>
  );
}
