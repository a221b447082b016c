// The pill's assistant panel in agent mode: the pill conversation's replies,
// tool lines and pending permission cards, with buttons to close the
// assistant or open the conversation in the main window, and the typing row
// while the user types instead of speaking. Like the rest of the pill it only
// shows the mirrored store and sends requests to "main". The Markdown
// renderer is loaded only once the panel shows: the pill's page starts
// without it, and a reply drawn before it arrives shows as plain text. Its
// look is in pill.css.
import { Suspense, lazy, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { emitTo, invoke } from "../../bridge";
import { Message, formatMessage } from "../../i18n";
import { useAppState } from "../../state/context";
import type { ChatMessage } from "../../data/chat-message-repo";
import type { StreamingMessage, ToolPermission } from "../../state/agent-types";
import { toolLabel } from "../agent/tool-label";
import { panelContent, type PanelState } from "./assistant-panel";
import { RippleButton } from "../overlay-window/RippleButton";
import { Tooltip } from "../overlay-window/Tooltip";
import { ArrowUpIcon, CloseIcon, InfoIcon, OpenInNewIcon, ToolIcon } from "../../core/icons";

const loadMarkdown = () => import("react-markdown");
const Markdown = lazy(loadMarkdown);

function send(event: string, payload: Record<string, unknown> = {}): void {
  emitTo("main", event, payload).catch((error) => console.warn(`${event} failed:`, error));
}

function PanelButton({ id, label, onClick, children }: { id: string; label: string; onClick(): void; children: ReactNode }) {
  return (
    <RippleButton id={id} aria-label={label} title={label} onClick={onClick} className="panel-button">
      {children}
    </RippleButton>
  );
}

function StreamingLines({ entry, tools }: { entry: StreamingMessage; tools: Record<string, unknown> }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {entry.toolCalls.map((call) => (
        <div key={call.toolCallId} className="panel-note" data-tool-call={call.toolName}>
          <Message
            {...(call.done
              ? { id: "used_toolname", defaultMessage: "Used {toolName}" }
              : { id: "using_toolname", defaultMessage: "Using {toolName}…" })}
            values={{ toolName: toolLabel(tools, call.toolName) }}
          />
        </div>
      ))}
      {entry.reasoning && (
        <>
          <RippleButton onClick={() => setOpen(!open)} className="panel-reasoning-toggle">
            {entry.isStreaming ? (
              <Message id="thinking" defaultMessage="Thinking…" />
            ) : (
              <Message id="thought_process" defaultMessage="Thought process" />
            )}
          </RippleButton>
          {open && <div className="panel-reasoning">{entry.reasoning}</div>}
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
      <div className="panel-tool-result" data-tool-result={name}>
        <ToolIcon size={12} />
        <span>
          {toolLabel(tools, name)}
          {reason ? ` — ${reason}` : ""}
        </span>
      </div>
    );
  }
  return (
    <div data-message-id={message.id} className={message.role === "system" ? "panel-message panel-message-system" : "panel-message"}>
      {entry && <StreamingLines entry={entry} tools={tools} />}
      {message.content ? (
        <Suspense fallback={<p style={{ whiteSpace: "pre-wrap" }}>{message.content}</p>}>
          <Markdown>{message.content}</Markdown>
        </Suspense>
      ) : (
        <div className="panel-dim">
          <Message id="thinking" defaultMessage="Thinking…" />
        </div>
      )}
    </div>
  );
}

function PermissionCard({ permission, tools }: { permission: ToolPermission; tools: Record<string, unknown> }) {
  const { reason, ...params } = permission.params;
  const answer = (status: "allowed" | "denied", alwaysAllow = false) =>
    send("overlay-resolve-permission", { permissionId: permission.id, status, ...(alwaysAllow ? { alwaysAllow: true } : {}) });
  const button = (action: string, onClick: () => void, id: string, text: string, primary = false) => (
    <RippleButton data-action={action} onClick={onClick} className={primary ? "panel-answer panel-answer-primary" : "panel-answer"}>
      <Message id={id} defaultMessage={text} />
    </RippleButton>
  );
  return (
    <div data-permission-id={permission.id} className="panel-permission">
      <div className="panel-permission-head">
        <span>{toolLabel(tools, permission.toolId)}</span>
        <Tooltip title={<pre style={{ margin: 0 }}>{JSON.stringify(params, null, 2)}</pre>} className="panel-params" data-role="permission-params">
          <InfoIcon size={14} />
        </Tooltip>
      </div>
      {typeof reason === "string" && reason && <div className="panel-note">{reason}</div>}
      <div className="panel-permission-actions">
        {button("deny", () => answer("denied"), "deny", "Deny")}
        {button("allow", () => answer("allowed"), "allow", "Allow", true)}
        {button("always-allow", () => answer("allowed", true), "always_allow", "Always allow")}
      </div>
    </div>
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
    <div className="panel-typing">
      <div className="panel-field" onClick={(event) => event.target === event.currentTarget && input.current?.focus()}>
        <input
          ref={input}
          type="text"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={onKey}
          placeholder={formatMessage({ id: "type_a_message", defaultMessage: "Type a message..." })}
          data-testid="pill-typed-input"
        />
      </div>
      <RippleButton
        data-testid="pill-typed-send"
        disabled={!draft.trim()}
        onClick={submit}
        aria-label={formatMessage({ id: "send", defaultMessage: "Send" })}
        className="panel-send"
        style={{ opacity: draft.trim() ? 1 : 0.4 }}
      >
        <ArrowUpIcon size={16} />
      </RippleButton>
    </div>
  );
}

export function PillAssistantPanel({ typing }: { typing: boolean }) {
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
    <div id="pill-assistant-panel" data-empty={empty} data-typing={typing} className="panel" style={size}>
      <div className="panel-head">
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
        <div className="panel-prompt" data-role="user-prompt">
          {content.userPrompt}
        </div>
      </div>
      {empty ? (
        <div className="panel-empty">
          <Message id="what_can_i_help_you_with" defaultMessage="What can I help you with?" />
        </div>
      ) : (
        <div className="panel-list">
          {content.messages.map((message, i) => (
            <div key={message.id} className={i > 0 ? "panel-entry panel-entry-after" : "panel-entry"}>
              <PanelMessage message={message} tools={tools} entry={state.streamingMessageById[message.id] as StreamingMessage | undefined} />
            </div>
          ))}
          {content.permissions.map((permission) => (
            <PermissionCard key={permission.id} permission={permission} tools={tools} />
          ))}
        </div>
      )}
      {typing && <TypingRow />}
    </div>
  );
}
