// The permission flow in front of every tool the user has not always
// allowed: a pending request goes into the store (the chat page and the pill
// show it with Deny, Allow and Always allow), and the run polls it until it
// is answered or expires unanswered.
import type { AppStore } from "../../state/store";
import { setAlwaysAllowed, type AgentTool } from "./tools";
import type { PermissionStatus, ToolOutcome, ToolPermission } from "../../state/agent-types";

export const PERMISSION_POLL_MS = 500;
export const PERMISSION_EXPIRY_MS = 60_000;
export const DENIED_TEXT = "Tool call was denied by user";

export function permissionOf(store: AppStore, id: string): ToolPermission | undefined {
  return store.getState().toolPermissionById[id] as ToolPermission | undefined;
}

export function pendingPermissions(state: { toolPermissionById: Record<string, unknown> }, conversationId: string): ToolPermission[] {
  return (Object.values(state.toolPermissionById) as ToolPermission[])
    .filter((permission) => permission.conversationId === conversationId && permission.status === "pending")
    .sort((a, b) => a.createdAt - b.createdAt);
}

// Changes only a pending request; an allowed one gets its token.
export function resolveToolPermission(store: AppStore, id: string, status: Exclude<PermissionStatus, "pending">): void {
  store.setState((draft) => {
    const permission = draft.toolPermissionById[id] as ToolPermission | undefined;
    if (!permission || permission.status !== "pending") return;
    permission.status = status;
    if (status === "allowed") permission.token = crypto.randomUUID();
  });
}

// "Always allow" on a request: the tool's rule first, then the request.
export function allowToolAlways(store: AppStore, id: string): void {
  const permission = permissionOf(store, id);
  if (!permission || permission.status !== "pending") return;
  setAlwaysAllowed(permission.toolId, true);
  resolveToolPermission(store, id, "allowed");
}

export interface PermissionContext {
  store: AppStore;
  conversationId: string;
  // Called with the request's id once it is pending.
  onPending?: (permissionId: string) => void;
  now?: () => number;
}

async function runTool(tool: AgentTool, params: Record<string, unknown>, reason: string): Promise<ToolOutcome> {
  try {
    return await tool.execute({ params, reason });
  } catch (error) {
    return { success: false, failureReason: error instanceof Error ? error.message : String(error) };
  }
}

export async function executeWithPermission(
  tool: AgentTool,
  params: Record<string, unknown>,
  reason: string,
  context: PermissionContext,
): Promise<ToolOutcome> {
  if (tool.getAlwaysAllow(params)) return runTool(tool, params, reason);
  const { store, conversationId } = context;
  const now = context.now ?? Date.now;
  const request: ToolPermission = {
    id: crypto.randomUUID(),
    toolId: tool.info.id,
    params: { ...params, reason },
    status: "pending",
    conversationId,
    createdAt: now(),
  };
  store.setState((draft) => void (draft.toolPermissionById[request.id] = request));
  context.onPending?.(request.id);

  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, PERMISSION_POLL_MS));
    let current = permissionOf(store, request.id);
    if (current?.status === "pending" && now() - current.createdAt > PERMISSION_EXPIRY_MS) {
      resolveToolPermission(store, request.id, "denied");
      current = permissionOf(store, request.id);
    }
    if (!current) return { success: false, failureReason: DENIED_TEXT };
    if (current.status === "allowed") return runTool(tool, params, reason);
    if (current.status === "denied") return { success: false, failureReason: DENIED_TEXT };
  }
}
