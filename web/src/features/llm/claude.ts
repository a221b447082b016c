// Anthropic's messages API: the streamed one-shot request with prompt-cache
// marks on the fixed parts, hedged onto a second transport when the first
// has not settled in 5 s; the streamed chat turn with tools; and the
// subscription route that relays through the native command with the
// credentials of the vendor's command-line tool.
import { logger } from "../../bridge";
import type { ChatEvent, ChatInput, FinishReason, GenerateTextRequest } from "./types";
import { LlmRequestError, abortError, errorMessage, postStream, type FetchLike } from "./http";
import { sseJson } from "./sse";
import { withRetries } from "./retry";
import { fullPrompt, jsonInstruction } from "./openai";

export const ANTHROPIC_VERSION = "2023-06-01";
export const CLAUDE_HEDGE_DELAY_MS = 5000;

export interface ClaudeConfig {
  baseUrl: string;
  apiKey: string;
  model: string;
  warm: FetchLike; // the web view's fetch
  cold: FetchLike; // the native HTTP bridge
}

// Trimmed and stripped of everything outside printable ASCII, which a
// pasted key can carry and a header cannot.
export function cleanClaudeKey(key: string): string {
  return key.trim().replace(/[^\x20-\x7e]/g, "");
}

function headers(config: ClaudeConfig): Record<string, string> {
  return {
    "x-api-key": cleanClaudeKey(config.apiKey),
    "anthropic-version": ANTHROPIC_VERSION,
    "anthropic-dangerous-direct-browser-access": "true",
  };
}

export function claudeGenerateBody(model: string, request: GenerateTextRequest) {
  const ephemeral = { type: "ephemeral" };
  const promptText = request.jsonResponse ? request.prompt + jsonInstruction(request.jsonResponse) : request.prompt;
  const content: Record<string, unknown>[] = [];
  if (request.promptPrefix) content.push({ type: "text", text: request.promptPrefix, cache_control: ephemeral });
  content.push({ type: "text", text: promptText });
  const body: Record<string, unknown> = { model, max_tokens: 1024 };
  if (request.system !== null)
    body.system = request.systemCacheable
      ? [{ type: "text", text: request.system, cache_control: ephemeral }]
      : request.system;
  body.messages = [{ role: "user", content }];
  body.stream = true;
  return body;
}

interface StreamEvent {
  type: string;
  index?: number;
  message?: {
    model?: string;
    usage?: { input_tokens?: number; output_tokens?: number; cache_creation_input_tokens?: number; cache_read_input_tokens?: number };
  };
  content_block?: { type: string; text?: string; id?: string; name?: string };
  delta?: { type?: string; text?: string; partial_json?: string; stop_reason?: string };
  usage?: { output_tokens?: number };
  error?: { message?: string };
}

interface StreamedMessage {
  blocks: { type: string; text: string; id: string; name: string; input: string }[];
  model?: string;
  stopReason?: string;
  inputTokens: number;
  outputTokens: number;
  cacheCreation: number;
  cacheRead: number;
  firstByteMs: number | null;
}

async function readMessage(response: Response, started: number, signal?: AbortSignal): Promise<StreamedMessage> {
  const message: StreamedMessage = { blocks: [], inputTokens: 0, outputTokens: 0, cacheCreation: 0, cacheRead: 0, firstByteMs: null };
  for await (const event of sseJson<StreamEvent>(response, signal)) {
    message.firstByteMs ??= performance.now() - started;
    applyEvent(message, event);
  }
  return message;
}

function applyEvent(message: StreamedMessage, event: StreamEvent): void {
  switch (event.type) {
    case "message_start": {
      const usage = event.message?.usage ?? {};
      message.model = event.message?.model;
      message.inputTokens = usage.input_tokens ?? 0;
      message.outputTokens = usage.output_tokens ?? 0;
      message.cacheCreation = usage.cache_creation_input_tokens ?? 0;
      message.cacheRead = usage.cache_read_input_tokens ?? 0;
      return;
    }
    case "content_block_start":
      message.blocks.push({
        type: event.content_block?.type ?? "text",
        text: event.content_block?.text ?? "",
        id: event.content_block?.id ?? "",
        name: event.content_block?.name ?? "",
        input: "",
      });
      return;
    case "content_block_delta": {
      const block = message.blocks[message.blocks.length - 1];
      if (!block) return;
      if (event.delta?.type === "text_delta") block.text += event.delta.text ?? "";
      if (event.delta?.type === "input_json_delta") block.input += event.delta.partial_json ?? "";
      return;
    }
    case "message_delta":
      if (event.delta?.stop_reason) message.stopReason = event.delta.stop_reason;
      if (event.usage?.output_tokens !== undefined) message.outputTokens = event.usage.output_tokens;
      return;
    case "error":
      throw new LlmRequestError(event.error?.message ?? "Claude stream failed");
  }
}

function timingText(value: number | undefined): string {
  return value === undefined || !Number.isFinite(value) ? "?" : String(Math.round(value));
}

function logUsage(model: string, url: string, message: StreamedMessage, totalMs: number): void {
  const entries = typeof performance.getEntriesByName === "function" ? performance.getEntriesByName(url) : [];
  const timing = entries[entries.length - 1] as PerformanceResourceTiming | undefined;
  const conn = !timing ? "?" : timing.connectEnd - timing.connectStart > 0 ? "fresh" : "reused";
  const ttfb = message.firstByteMs;
  logger.info(
    `Claude usage (${model}): tokens=${message.inputTokens + message.outputTokens} ttfb=${timingText(ttfb ?? undefined)}ms ` +
      `decode=${timingText(ttfb === null ? undefined : totalMs - ttfb)}ms | conn=${conn} ` +
      `dns=${timingText(timing && timing.domainLookupEnd - timing.domainLookupStart)}ms ` +
      `tcp=${timingText(timing && timing.connectEnd - timing.connectStart)}ms ` +
      `tls=${timingText(timing && (timing.secureConnectionStart > 0 ? timing.connectEnd - timing.secureConnectionStart : 0))}ms ` +
      `wait=${timingText(timing && timing.responseStart - timing.requestStart)}ms ` +
      `download=${timingText(timing && timing.responseEnd - timing.responseStart)}ms | ` +
      `cacheCreation=${message.cacheCreation} cacheRead=${message.cacheRead}`,
  );
}

async function exchange(config: ClaudeConfig, fetcher: FetchLike, body: unknown, signal: AbortSignal): Promise<string> {
  const url = `${config.baseUrl}/v1/messages`;
  const started = performance.now();
  const response = await postStream(fetcher, url, headers(config), body, signal);
  const message = await readMessage(response, started, signal);
  logUsage(config.model, url, message, performance.now() - started);
  const text = message.blocks.find((block) => block.type === "text");
  if (!text) throw new LlmRequestError("No text response from Claude");
  return text.text;
}

// Warm (web view fetch) first; cold (native bridge) when warm has not
// settled within 5 s. The first success wins and the other is aborted.
export function claudeHedged(
  config: ClaudeConfig,
  body: unknown,
  outer?: AbortSignal,
  delayMs = CLAUDE_HEDGE_DELAY_MS,
): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    if (outer?.aborted) return reject(abortError());
    const warm = new AbortController();
    const cold = new AbortController();
    let settled = false;
    let coldStarted = false;
    let failures = 0;
    const finish = (action: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
      warm.abort();
      cold.abort();
      action();
    };
    const onAbort = () => finish(() => reject(abortError()));
    outer?.addEventListener("abort", onAbort, { once: true });
    const attempt = (which: "warm" | "cold", fetcher: FetchLike, controller: AbortController) =>
      exchange(config, fetcher, body, controller.signal).then(
        (text) => {
          logger.info(`[Claude hedge] ${which} won`);
          finish(() => resolve(text));
        },
        (error: unknown) => {
          if (settled) return;
          failures++;
          if (which === "warm" && !coldStarted) return finish(() => reject(error));
          if (failures >= 2) finish(() => reject(error));
        },
      );
    const timer = setTimeout(() => {
      if (settled) return;
      coldStarted = true;
      logger.info("[Claude hedge] warm >5s, firing cold via alternate fetch");
      void attempt("cold", config.cold, cold);
    }, delayMs);
    void attempt("warm", config.warm, warm);
  });
}

export function claudeGenerateTextResponse(config: ClaudeConfig, request: GenerateTextRequest): Promise<string> {
  const body = claudeGenerateBody(config.model, request);
  return withRetries(() => claudeHedged(config, body, request.signal), request.signal);
}

function parseInput(text: string): unknown {
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return {};
  }
}

export function claudeChatBody(model: string, input: ChatInput): Record<string, unknown> {
  let system: string | undefined;
  const messages: Record<string, unknown>[] = [];
  for (const message of input.messages) {
    if (message.role === "system") system = message.content ?? "";
    else if (message.role === "user") messages.push({ role: "user", content: message.content ?? "" });
    else if (message.role === "assistant") {
      const content: Record<string, unknown>[] = [];
      if (message.content) content.push({ type: "text", text: message.content });
      for (const call of message.toolCalls ?? [])
        content.push({ type: "tool_use", id: call.id, name: call.name, input: parseInput(call.arguments) });
      if (content.length > 0) messages.push({ role: "assistant", content });
    } else {
      messages.push({
        role: "user",
        content: [{ type: "tool_result", tool_use_id: message.toolCallId ?? "", content: message.content ?? "" }],
      });
    }
  }
  const body: Record<string, unknown> = { model, max_tokens: input.maxTokens ?? 4096, messages, stream: true };
  if (system !== undefined) body.system = system;
  if (input.tools && input.tools.length > 0) {
    body.tools = input.tools.map((tool) => ({
      name: tool.name,
      description: tool.description ?? "",
      input_schema: tool.parameters ?? { type: "object", properties: {} },
    }));
    const choice = input.toolChoice;
    if (choice === "auto") body.tool_choice = { type: "auto" };
    else if (choice === "required") body.tool_choice = { type: "any" };
    else if (choice && typeof choice === "object") body.tool_choice = { type: "tool", name: choice.name };
  }
  if (input.temperature !== undefined) body.temperature = input.temperature;
  if (input.topP !== undefined) body.top_p = input.topP;
  if (input.stopSequences !== undefined) body.stop_sequences = input.stopSequences;
  return body;
}

function claudeFinishReason(reason: string | undefined): FinishReason {
  if (reason === "end_turn") return "stop";
  if (reason === "max_tokens") return "length";
  if (reason === "tool_use") return "tool-calls";
  return "other";
}

export async function* claudeStreamChat(config: ClaudeConfig, input: ChatInput): AsyncGenerator<ChatEvent> {
  const response = await postStream(
    config.warm,
    `${config.baseUrl}/v1/messages`,
    headers(config),
    claudeChatBody(config.model, input),
    input.signal,
  );
  const message: StreamedMessage = { blocks: [], inputTokens: 0, outputTokens: 0, cacheCreation: 0, cacheRead: 0, firstByteMs: null };
  for await (const event of sseJson<StreamEvent>(response, input.signal)) {
    applyEvent(message, event);
    if (event.type === "content_block_delta" && event.delta?.type === "text_delta" && event.delta.text)
      yield { type: "text-delta", text: event.delta.text };
  }
  for (const block of message.blocks)
    if (block.type === "tool_use") yield { type: "tool-call", id: block.id, name: block.name, arguments: block.input || "{}" };
  yield {
    type: "finish",
    finishReason: claudeFinishReason(message.stopReason),
    usage: { promptTokens: message.inputTokens, completionTokens: message.outputTokens },
    ...(message.model ? { modelId: message.model } : {}),
  };
}

// The subscription route: the native side adds the credentials.
export type InvokeLike = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

interface RelayedReply {
  content?: { type?: string; text?: string }[];
  usage?: { input_tokens?: number; output_tokens?: number };
  model?: string;
}

function relayedText(replyText: string): { text: string | null; reply: RelayedReply } {
  let reply: RelayedReply;
  try {
    reply = JSON.parse(replyText) as RelayedReply;
  } catch (error) {
    throw new LlmRequestError(`Unreadable reply from Claude: ${errorMessage(error)}`);
  }
  const block = (reply.content ?? []).find((item) => item.type === "text");
  return { text: typeof block?.text === "string" ? block.text : null, reply };
}

export async function claudeOAuthRequest(
  invoke: InvokeLike,
  args: { model: string; maxTokens: number; system: string | null; messages: { role: string; content: string }[] },
) {
  return relayedText(await invoke<string>("claude_oauth_request", { args }));
}

export async function claudeOAuthGenerateText(invoke: InvokeLike, model: string, request: GenerateTextRequest) {
  const userText = request.jsonResponse ? fullPrompt(request) + jsonInstruction(request.jsonResponse) : fullPrompt(request);
  const { text } = await claudeOAuthRequest(invoke, {
    model,
    maxTokens: 1024,
    system: request.system ?? null,
    messages: [{ role: "user", content: userText }],
  });
  if (text === null) throw new LlmRequestError("No text response from Claude");
  return text;
}

export async function* claudeOAuthStreamChat(invoke: InvokeLike, model: string, input: ChatInput): AsyncGenerator<ChatEvent> {
  const system = input.messages.find((message) => message.role === "system");
  const { text, reply } = await claudeOAuthRequest(invoke, {
    model,
    maxTokens: input.maxTokens ?? 4096,
    system: system?.content ?? null,
    messages: input.messages
      .filter((message) => message.role !== "system")
      .map((message) => ({ role: message.role, content: message.content ?? "" })),
  });
  if (text) yield { type: "text-delta", text };
  yield {
    type: "finish",
    finishReason: "stop",
    usage: { promptTokens: reply.usage?.input_tokens ?? 0, completionTokens: reply.usage?.output_tokens ?? 0 },
    ...(reply.model ? { modelId: reply.model } : {}),
  };
}
