// The agent loop: model turns and tool calls alternate until the model
// answers without calling a tool, fails, runs out of iterations or is told
// to stop. Each step is handed to the caller as an event, so the run can
// show and store it as it happens.
import type { ChatMessage, ChatTool, LanguageModelClient, ToolCall } from "../llm";
import type { ToolOutcome } from "../../state/agent-types";

export const DEFAULT_MAX_ITERATIONS = 30;
const REASON_PROPERTY = { type: "string", description: "Why you are calling this tool" };

export interface LoopTool {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
  execute(params: Record<string, unknown>, reason: string): Promise<ToolOutcome>;
}

export type FinishReason = "stop" | "error" | "aborted" | "max-iterations";

export type LoopEvent =
  | { type: "iteration-start"; iteration: number }
  | { type: "text-delta"; text: string }
  | { type: "tool-call-start"; toolCallId: string; toolName: string; arguments: string; params: Record<string, unknown>; reason: string }
  | { type: "tool-call-result"; toolCallId: string; toolName: string; text: string; isError: boolean }
  | { type: "finish"; reason: FinishReason; text?: string; error?: string };

export interface AgentLoopOptions {
  client: LanguageModelClient;
  systemPrompt: string;
  tools: LoopTool[];
  maxIterations?: number;
}

function parseArguments(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// The tool's parameters with the required `reason` added.
function withReason(parameters: Record<string, unknown>): Record<string, unknown> {
  const properties = (parameters.properties as Record<string, unknown> | undefined) ?? {};
  const required = Array.isArray(parameters.required) ? (parameters.required as string[]) : [];
  return {
    ...parameters,
    type: parameters.type ?? "object",
    properties: { ...properties, reason: REASON_PROPERTY },
    required: [...required.filter((name) => name !== "reason"), "reason"],
  };
}

function outcomeText(outcome: ToolOutcome): string {
  if (!outcome.success) return outcome.failureReason || "Tool execution failed";
  if (typeof outcome.result === "string") return outcome.result;
  return JSON.stringify(outcome.result ?? {});
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class AgentLoop {
  private readonly controller = new AbortController();

  constructor(private readonly options: AgentLoopOptions) {}

  get aborted(): boolean {
    return this.controller.signal.aborted;
  }

  abort(): void {
    this.controller.abort();
  }

  async *run(history: ChatMessage[]): AsyncGenerator<LoopEvent> {
    const { client, systemPrompt, tools } = this.options;
    const maxIterations = this.options.maxIterations ?? DEFAULT_MAX_ITERATIONS;
    const conversation = [...history];
    const offered: ChatTool[] = tools.map((tool) => ({
      name: tool.name,
      description: tool.description,
      parameters: withReason(tool.parameters),
    }));
    const byName = new Map(tools.map((tool) => [tool.name, tool]));

    for (let iteration = 0; iteration < maxIterations; iteration++) {
      if (this.aborted) return yield { type: "finish", reason: "aborted" };
      yield { type: "iteration-start", iteration };

      let text = "";
      const calls: ToolCall[] = [];
      try {
        const stream = client.streamChat({
          messages: [{ role: "system", content: systemPrompt }, ...conversation],
          ...(offered.length > 0 ? { tools: offered, toolChoice: "auto" as const } : {}),
          signal: this.controller.signal,
        });
        for await (const event of stream) {
          if (this.aborted) break;
          if (event.type === "text-delta") {
            text += event.text;
            yield { type: "text-delta", text: event.text };
          } else if (event.type === "tool-call") {
            calls.push({ id: event.id, name: event.name, arguments: event.arguments });
          }
        }
      } catch (error) {
        if (this.aborted) return yield { type: "finish", reason: "aborted" };
        return yield { type: "finish", reason: "error", error: messageOf(error) };
      }
      if (this.aborted) return yield { type: "finish", reason: "aborted" };

      conversation.push({
        role: "assistant",
        ...(text ? { content: text } : {}),
        ...(calls.length > 0 ? { toolCalls: calls } : {}),
      });
      if (calls.length === 0) return yield { type: "finish", reason: "stop", text };

      for (const call of calls) {
        if (this.aborted) break;
        const args = parseArguments(call.arguments);
        const { reason, ...params } = args;
        const why = typeof reason === "string" ? reason : "";
        yield {
          type: "tool-call-start",
          toolCallId: call.id,
          toolName: call.name,
          arguments: JSON.stringify(args),
          params,
          reason: why,
        };
        const tool = byName.get(call.name);
        let outcome: ToolOutcome;
        if (!tool) outcome = { success: false, failureReason: `Unknown tool: ${call.name}` };
        else {
          try {
            outcome = await tool.execute(params, why);
          } catch (error) {
            outcome = { success: false, failureReason: messageOf(error) };
          }
        }
        const result = outcomeText(outcome);
        conversation.push({ role: "tool", toolCallId: call.id, content: result });
        yield { type: "tool-call-result", toolCallId: call.id, toolName: call.name, text: result, isError: !outcome.success };
      }
    }
    yield { type: "finish", reason: "max-iterations" };
  }
}
