// The shapes of agent mode kept in the store: the tools on offer, the
// permission requests the user answers, the state of a running agent and
// what a message being written shows while it streams.

export interface ToolInfo {
  id: string;
  // A short label, shown with tool results.
  description: string;
  instructions: string;
  // JSON Schema of the parameters.
  schema: Record<string, unknown>;
  // "pill": only in the pill's conversation; "chat": only elsewhere.
  scope?: "pill" | "chat";
}

export type PermissionStatus = "pending" | "allowed" | "denied";

export interface ToolPermission {
  id: string;
  toolId: string;
  // The call's parameters plus its `reason`.
  params: Record<string, unknown>;
  status: PermissionStatus;
  conversationId: string;
  createdAt: number;
  token?: string;
}

export type AgentStatus = "idle" | "calling-llm" | "processing-tools" | "done" | "error";

export interface AgentToolCallState {
  toolCallId: string;
  toolName: string;
  params: Record<string, unknown>;
  status: "pending" | "awaiting-permission" | "done" | "denied";
  permissionId?: string;
  result?: { text: string };
}

export interface AgentRunState {
  status: AgentStatus;
  agentType: "chat";
  iteration: number;
  maxIterations: number;
  toolCalls: AgentToolCallState[];
  currentToolIndex: number;
  aborted: boolean;
  error: string | null;
}

export interface StreamingMessage {
  toolCalls: { toolCallId: string; toolName: string; done: boolean }[];
  reasoning: string;
  isStreaming: boolean;
}

// A tool's outcome as the agent loop reads it.
export type ToolOutcome = { success: true; result?: unknown } | { success: false; failureReason?: string };
