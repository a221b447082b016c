// The OpenAI chat-completions family: OpenAI itself, Ollama and other
// OpenAI-compatible servers share the one-shot request; Groq, DeepSeek,
// Azure and OpenRouter share the streamed chat turn with tools.
import { logger } from "../../bridge";
import type { ChatEvent, ChatInput, ChatMessage, FinishReason, GenerateTextRequest, JsonResponseFormat } from "./types";
import { LlmRequestError, postJson, postStream, type FetchLike } from "./http";
import { sseJson } from "./sse";
import { withRetries } from "./retry";

export interface OpenAIStyleConfig {
  baseUrl: string; // the base the chat path follows, e.g. ".../v1"
  apiKey: string;
  model: string;
  fetcher: FetchLike;
  headers?: Record<string, string>;
  // The completions path after the base, with its query.
  completionsPath?: string;
}

export function fullPrompt(request: GenerateTextRequest): string {
  return (request.promptPrefix ?? "") + request.prompt;
}

// Two line breaks and the schema, for providers that take no schema of their own.
export function jsonInstruction(format: JsonResponseFormat): string {
  return `\n\nRespond with valid JSON matching this schema: ${JSON.stringify(format.schema)}`;
}

export function authHeaders(config: OpenAIStyleConfig): Record<string, string> {
  const headers: Record<string, string> = { ...(config.headers ?? {}) };
  if (config.apiKey) headers.Authorization = `Bearer ${config.apiKey}`;
  return headers;
}

export function completionsUrl(config: OpenAIStyleConfig): string {
  return `${config.baseUrl}${config.completionsPath ?? "/chat/completions"}`;
}

export function systemAndUser(request: GenerateTextRequest, userText: string, asParts: boolean) {
  const messages: Record<string, unknown>[] = [];
  if (request.system) messages.push({ role: "system", content: request.system });
  messages.push({ role: "user", content: asParts ? [{ type: "text", text: userText }] : userText });
  return messages;
}

export function jsonSchemaFormat(format: JsonResponseFormat, strict: boolean) {
  const json_schema: Record<string, unknown> = {
    name: format.name,
    description: format.description,
    schema: format.schema,
  };
  if (strict) json_schema.strict = true;
  return { type: "json_schema", json_schema };
}

interface CompletionReply {
  choices?: { message?: { content?: unknown } }[];
  usage?: { total_tokens?: number; prompt_tokens?: number; completion_tokens?: number };
  provider?: string;
  model?: string;
}

export function contentText(content: unknown): string {
  if (typeof content === "string") return content;
  if (Array.isArray(content))
    return content
      .map((part) => (part && typeof part === "object" && typeof part.text === "string" ? part.text : ""))
      .join("")
      .trim();
  return "";
}

// The first choice's text; `provider` names the errors.
export function firstChoiceText(reply: CompletionReply, provider: string): string {
  if (!reply.choices || reply.choices.length === 0) throw new LlmRequestError(`No response from ${provider}`);
  const text = contentText(reply.choices[0]?.message?.content);
  if (!text) throw new LlmRequestError("Content is empty");
  return text;
}

export function openaiGenerateBody(config: OpenAIStyleConfig, request: GenerateTextRequest) {
  const body: Record<string, unknown> = {
    messages: systemAndUser(request, fullPrompt(request), true),
    model: config.model,
    temperature: 1,
    max_completion_tokens: 1024,
    top_p: 1,
  };
  if (request.jsonResponse) body.response_format = jsonSchemaFormat(request.jsonResponse, true);
  return body;
}

export async function openaiGenerateTextResponse(config: OpenAIStyleConfig, request: GenerateTextRequest) {
  return withRetries(async () => {
    const reply = await postJson<CompletionReply>(
      config.fetcher,
      completionsUrl(config),
      authHeaders(config),
      openaiGenerateBody(config, request),
      request.signal,
    );
    logger.info("openai llm usage:", reply.usage ?? null);
    return firstChoiceText(reply, "OpenAI");
  }, request.signal);
}

export function llmMessagesToOpenAI(messages: ChatMessage[]): Record<string, unknown>[] {
  return messages.map((message) => {
    switch (message.role) {
      case "system":
        return { role: "system", content: message.content ?? "" };
      case "user":
        return { role: "user", content: message.content ?? "" };
      case "assistant": {
        const out: Record<string, unknown> = { role: "assistant", content: message.content ?? null };
        if (message.toolCalls && message.toolCalls.length > 0)
          out.tool_calls = message.toolCalls.map((call) => ({
            id: call.id,
            type: "function",
            function: { name: call.name, arguments: call.arguments },
          }));
        return out;
      }
      case "tool":
        return { role: "tool", tool_call_id: message.toolCallId ?? "", content: message.content ?? "" };
    }
  });
}

export function openaiFinishReason(reason: unknown): FinishReason {
  switch (reason) {
    case "stop":
      return "stop";
    case "length":
      return "length";
    case "content_filter":
      return "content-filter";
    case "tool_calls":
      return "tool-calls";
    default:
      return "other";
  }
}

export function openaiChatBody(model: string, input: ChatInput): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model,
    messages: llmMessagesToOpenAI(input.messages),
    stream: true,
    stream_options: { include_usage: true },
  };
  if (input.tools && input.tools.length > 0)
    body.tools = input.tools.map((tool) => ({
      type: "function",
      function: { name: tool.name, description: tool.description, parameters: tool.parameters },
    }));
  if (input.toolChoice !== undefined)
    body.tool_choice =
      typeof input.toolChoice === "string"
        ? input.toolChoice
        : { type: "function", function: { name: input.toolChoice.name } };
  const optional: [string, unknown][] = [
    ["max_tokens", input.maxTokens],
    ["temperature", input.temperature],
    ["stop", input.stopSequences],
    ["top_p", input.topP],
    ["frequency_penalty", input.frequencyPenalty],
    ["presence_penalty", input.presencePenalty],
    ["seed", input.seed],
  ];
  for (const [name, value] of optional) if (value !== undefined) body[name] = value;
  return body;
}

interface ChatChunk {
  model?: string;
  choices?: {
    delta?: {
      content?: string | null;
      tool_calls?: { index: number; id?: string; function?: { name?: string; arguments?: string } }[];
    };
    finish_reason?: string | null;
  }[];
  usage?: { prompt_tokens?: number; completion_tokens?: number } | null;
}

export async function* openaiCompatibleStreamChat(config: OpenAIStyleConfig, input: ChatInput): AsyncGenerator<ChatEvent> {
  const response = await postStream(
    config.fetcher,
    completionsUrl(config),
    authHeaders(config),
    openaiChatBody(config.model, input),
    input.signal,
  );
  const calls = new Map<number, { id: string; name: string; arguments: string }>();
  let finishReason: FinishReason = "other";
  let modelId: string | undefined;
  let usage: { promptTokens: number; completionTokens: number } | undefined;
  for await (const chunk of sseJson<ChatChunk>(response, input.signal)) {
    if (chunk.model) modelId = chunk.model;
    if (chunk.usage)
      usage = { promptTokens: chunk.usage.prompt_tokens ?? 0, completionTokens: chunk.usage.completion_tokens ?? 0 };
    const choice = chunk.choices?.[0];
    if (!choice) continue;
    if (choice.delta?.content) yield { type: "text-delta", text: choice.delta.content };
    for (const part of choice.delta?.tool_calls ?? []) {
      const call = calls.get(part.index) ?? { id: "", name: "", arguments: "" };
      if (part.id) call.id = part.id;
      if (part.function?.name) call.name = part.function.name;
      if (part.function?.arguments) call.arguments += part.function.arguments;
      calls.set(part.index, call);
    }
    if (choice.finish_reason) finishReason = openaiFinishReason(choice.finish_reason);
  }
  for (const index of [...calls.keys()].sort((a, b) => a - b)) yield { type: "tool-call", ...calls.get(index)! };
  yield { type: "finish", finishReason, ...(usage ? { usage } : {}), ...(modelId ? { modelId } : {}) };
}
