// Google Gemini: generate-content for one-shot requests (the schema with
// upper-case type names) and the streamed variant for chat turns. The key
// travels in the "x-goog-api-key" header, never in the URL.
import type { ChatEvent, ChatInput, FinishReason, GenerateTextRequest } from "./types";
import { LlmRequestError, postJson, postStream, type FetchLike } from "./http";
import { sseJson } from "./sse";
import { withRetries } from "./retry";
import { fullPrompt } from "./openai";

export interface GeminiConfig {
  baseUrl: string; // the API base
  apiKey: string;
  model: string;
  fetcher: FetchLike;
}

const TYPE_NAMES = new Set(["string", "number", "integer", "boolean", "array", "object"]);

// Every `type` text value becomes its upper-case name, through nested
// objects and arrays.
export function toGeminiSchema(schema: unknown): unknown {
  if (Array.isArray(schema)) return schema.map(toGeminiSchema);
  if (!schema || typeof schema !== "object") return schema;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(schema)) {
    if (key === "type" && typeof value === "string" && TYPE_NAMES.has(value)) out[key] = value.toUpperCase();
    else out[key] = toGeminiSchema(value);
  }
  return out;
}

function modelUrl(config: GeminiConfig, method: string): string {
  return `${config.baseUrl}/v1beta/models/${encodeURIComponent(config.model)}:${method}`;
}

function keyHeader(config: GeminiConfig): Record<string, string> {
  return { "x-goog-api-key": config.apiKey };
}

export function geminiGenerateBody(request: GenerateTextRequest) {
  const text = request.system ? `${request.system}\n\n${fullPrompt(request)}` : fullPrompt(request);
  const body: Record<string, unknown> = { contents: [{ role: "user", parts: [{ text }] }] };
  if (request.jsonResponse)
    body.generationConfig = { responseMimeType: "application/json", responseSchema: toGeminiSchema(request.jsonResponse.schema) };
  return body;
}

interface GeminiReply {
  candidates?: {
    content?: { parts?: { text?: string; functionCall?: { name: string; args?: unknown } }[] };
    finishReason?: string;
  }[];
  usageMetadata?: { promptTokenCount?: number; candidatesTokenCount?: number };
  modelVersion?: string;
}

export function geminiReplyText(reply: GeminiReply): string {
  return (reply.candidates?.[0]?.content?.parts ?? []).map((part) => part.text ?? "").join("");
}

export function geminiGenerateTextResponse(config: GeminiConfig, request: GenerateTextRequest): Promise<string> {
  return withRetries(async () => {
    const reply = await postJson<GeminiReply>(
      config.fetcher,
      modelUrl(config, "generateContent"),
      keyHeader(config),
      geminiGenerateBody(request),
      request.signal,
    );
    const text = geminiReplyText(reply);
    if (!text) throw new LlmRequestError("No response from Gemini");
    return text;
  }, request.signal);
}

function parseArgs(text: string): unknown {
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return {};
  }
}

export function geminiChatBody(input: ChatInput): Record<string, unknown> {
  const toolNames = new Map<string, string>();
  const contents: Record<string, unknown>[] = [];
  let system: string | undefined;
  for (const message of input.messages) {
    if (message.role === "system") system = message.content ?? "";
    else if (message.role === "user") contents.push({ role: "user", parts: [{ text: message.content ?? "" }] });
    else if (message.role === "assistant") {
      const parts: Record<string, unknown>[] = [];
      if (message.content) parts.push({ text: message.content });
      for (const call of message.toolCalls ?? []) {
        toolNames.set(call.id, call.name);
        parts.push({ functionCall: { name: call.name, args: parseArgs(call.arguments) } });
      }
      if (parts.length > 0) contents.push({ role: "model", parts });
    } else {
      contents.push({
        role: "user",
        parts: [
          {
            functionResponse: {
              name: toolNames.get(message.toolCallId ?? "") ?? "",
              response: { result: message.content ?? "" },
            },
          },
        ],
      });
    }
  }
  const body: Record<string, unknown> = { contents };
  if (system !== undefined) body.systemInstruction = { parts: [{ text: system }] };
  if (input.tools && input.tools.length > 0)
    body.tools = [
      {
        functionDeclarations: input.tools.map((tool) => ({
          name: tool.name,
          description: tool.description,
          parameters: toGeminiSchema(tool.parameters),
        })),
      },
    ];
  const config: Record<string, unknown> = {};
  if (input.maxTokens !== undefined) config.maxOutputTokens = input.maxTokens;
  if (input.temperature !== undefined) config.temperature = input.temperature;
  if (input.topP !== undefined) config.topP = input.topP;
  if (input.stopSequences !== undefined) config.stopSequences = input.stopSequences;
  if (Object.keys(config).length > 0) body.generationConfig = config;
  return body;
}

function geminiFinishReason(reason: string | undefined): FinishReason {
  if (reason === "STOP") return "stop";
  if (reason === "MAX_TOKENS") return "length";
  if (reason === "SAFETY") return "content-filter";
  return "other";
}

export async function* geminiStreamChat(config: GeminiConfig, input: ChatInput): AsyncGenerator<ChatEvent> {
  const response = await postStream(
    config.fetcher,
    `${modelUrl(config, "streamGenerateContent")}?alt=sse`,
    keyHeader(config),
    geminiChatBody(input),
    input.signal,
  );
  const calls: { id: string; name: string; arguments: string }[] = [];
  let finishReason: FinishReason = "other";
  let usage: { promptTokens: number; completionTokens: number } | undefined;
  let modelId: string | undefined;
  for await (const chunk of sseJson<GeminiReply>(response, input.signal)) {
    const candidate = chunk.candidates?.[0];
    for (const part of candidate?.content?.parts ?? []) {
      if (part.text) yield { type: "text-delta", text: part.text };
      if (part.functionCall)
        calls.push({
          id: `gemini-tc-${calls.length}`,
          name: part.functionCall.name,
          arguments: JSON.stringify(part.functionCall.args ?? {}),
        });
    }
    if (candidate?.finishReason) finishReason = geminiFinishReason(candidate.finishReason);
    if (chunk.usageMetadata)
      usage = {
        promptTokens: chunk.usageMetadata.promptTokenCount ?? 0,
        completionTokens: chunk.usageMetadata.candidatesTokenCount ?? 0,
      };
    if (chunk.modelVersion) modelId = chunk.modelVersion;
  }
  for (const call of calls) yield { type: "tool-call", ...call };
  yield { type: "finish", finishReason, ...(usage ? { usage } : {}), ...(modelId ? { modelId } : {}) };
}
