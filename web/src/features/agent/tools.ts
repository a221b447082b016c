// The assistant's tools: the catalogue the model is offered, what each tool
// does on the desktop, and the per-tool always-allow rule the user can set
// from a permission request. The terminal tool exists only while power mode
// was on when the catalogue was loaded.
import { emitTo, invoke } from "../../bridge";
import { errorText } from "../../core/snackbar";
import { readItem, removeItem, writeJson } from "../../core/storage";
import type { AppStore } from "../../state/store";
import type { ToolInfo, ToolOutcome } from "../../state/agent-types";

export const ALWAYS_ALLOW_PREFIX = "tool_always_allow:";
export const END_CONVERSATION = "end_conversation";
export const TERMINAL_TOOL = "run_terminal_command";

const noParameters = { type: "object", properties: {}, required: [] };

export const TOOL_CATALOGUE: ToolInfo[] = [
  {
    id: "paste",
    description: "Paste text",
    instructions:
      "Paste text into the currently focused text field on the user's screen. Always use this when the user is requesting to rewrite text that they have selected.",
    schema: {
      type: "object",
      properties: { text: { type: "string", description: "The text to paste" } },
      required: ["text"],
    },
  },
  {
    id: "get_accessibility_info",
    description: "Read screen context",
    instructions:
      "Get accessibility information about the currently focused UI element, including text field content, cursor position, selection, and surrounding screen context. Use this to understand what the user is looking at before taking action.",
    schema: noParameters,
  },
  {
    id: END_CONVERSATION,
    description: "End conversation",
    instructions: "End the current conversation and close the assistant. ALWAYS call this after pasting text in.",
    schema: noParameters,
    scope: "pill",
  },
  {
    id: TERMINAL_TOOL,
    description: "Run terminal command",
    instructions:
      "Execute a shell command in the user's terminal and return the output. Use this for file operations, running scripts, checking system state, or any task that requires shell access. This is your go-to tool. Use this to creatively accomplish user goals with full automation (i.e. sending emails, opening apps, manipulating files, etc).",
    schema: {
      type: "object",
      properties: { command: { type: "string", description: "The shell command to execute" } },
      required: ["command"],
    },
  },
];

export function toolCatalogue(powerModeEnabled: boolean): ToolInfo[] {
  return TOOL_CATALOGUE.filter((tool) => powerModeEnabled || tool.id !== TERMINAL_TOOL);
}

// Part of the start-up load: the catalogue as it stands with the power mode
// of this moment (turning power mode on takes effect after a restart).
export function loadAgentTools(store: AppStore): void {
  const tools = toolCatalogue(store.getState().local.powerModeEnabled);
  store.setState((draft) => void (draft.toolInfoById = Object.fromEntries(tools.map((tool) => [tool.id, tool]))));
}

export function toolInfos(store: AppStore): ToolInfo[] {
  return Object.values(store.getState().toolInfoById) as ToolInfo[];
}

export function isAlwaysAllowed(toolId: string): boolean {
  return toolId === END_CONVERSATION || readItem(ALWAYS_ALLOW_PREFIX + toolId) === "true";
}

export function setAlwaysAllowed(toolId: string, allowed: boolean): void {
  if (toolId === END_CONVERSATION) return;
  if (allowed) writeJson(ALWAYS_ALLOW_PREFIX + toolId, true);
  else removeItem(ALWAYS_ALLOW_PREFIX + toolId);
}

// A required text parameter; the model's own mistakes go back to it as the
// tool's failure instead of reaching the desktop as "undefined".
function textParam(params: Record<string, unknown>, name: string): string {
  const value = params[name];
  if (typeof value !== "string") throw new Error(`Invalid arguments: "${name}" must be a string`);
  return value;
}

type Executor = (params: Record<string, unknown>) => Promise<unknown>;

const EXECUTORS: Record<string, Executor> = {
  async paste(params) {
    await invoke("paste", { text: textParam(params, "text"), keybind: null });
    return {};
  },
  async get_accessibility_info() {
    const [field, screen] = await Promise.all([invoke<unknown>("get_text_field_info"), invoke<unknown>("get_screen_context")]);
    const asObject = (value: unknown) => (value && typeof value === "object" ? (value as Record<string, unknown>) : {});
    return { ...asObject(field), ...asObject(screen) };
  },
  async [END_CONVERSATION]() {
    await emitTo("main", "assistant-mode-close", {});
    return {};
  },
  async [TERMINAL_TOOL](params) {
    const reply = await invoke<{ stdout?: string; stderr?: string; exitCode?: number }>(TERMINAL_TOOL, {
      command: textParam(params, "command"),
    });
    return { stdout: reply?.stdout ?? "", stderr: reply?.stderr ?? "", exitCode: reply?.exitCode ?? null };
  },
};

export interface AgentTool {
  info: ToolInfo;
  execute(input: { params: Record<string, unknown>; reason: string }): Promise<ToolOutcome>;
  getAlwaysAllow(params: Record<string, unknown>): boolean;
  setAlwaysAllow(params: Record<string, unknown>, allowed: boolean): void;
}

// The tool itself, without asking: errors become failures with their text.
export function createTool(info: ToolInfo): AgentTool {
  return {
    info,
    async execute({ params }) {
      const executor = EXECUTORS[info.id];
      if (!executor) return { success: false, failureReason: `Tool ${info.id} is not available` };
      try {
        return { success: true, result: await executor(params) };
      } catch (error) {
        return { success: false, failureReason: errorText(error) || "Tool execution failed" };
      }
    },
    getAlwaysAllow: () => isAlwaysAllowed(info.id),
    setAlwaysAllow: (_params, allowed) => setAlwaysAllowed(info.id, allowed),
  };
}
