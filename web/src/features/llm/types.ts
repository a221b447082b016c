// The shapes every language-model client shares: the one-shot structured
// request that post-processing and translation make, the streamed chat turn
// of agent mode, and the stored API key as the clients read it.

export interface JsonResponseFormat {
  name: string;
  description: string;
  schema: Record<string, unknown>;
}

export interface GenerateTextRequest {
  system: string | null;
  systemCacheable: boolean;
  promptPrefix?: string;
  prompt: string;
  expectedOutputChars?: number;
  jsonResponse?: JsonResponseFormat;
  // Aborts the exchange (and every hedge of it) when it fires.
  signal?: AbortSignal;
}

export interface GenerateTextMetadata {
  postProcessingMode: "api";
  inferenceDevice: string;
  serviceDurationMs?: number;
}

export interface GenerateTextResult {
  text: string;
  metadata: GenerateTextMetadata;
}

export interface ToolCall {
  id: string;
  name: string;
  arguments: string;
}

export type ChatRole = "system" | "user" | "assistant" | "tool";

export interface ChatMessage {
  role: ChatRole;
  content?: string;
  toolCalls?: ToolCall[];
  toolCallId?: string;
}

export interface ChatTool {
  name: string;
  description?: string;
  parameters?: Record<string, unknown>;
}

export type ToolChoice = "auto" | "required" | "none" | { name: string };

export interface ChatInput {
  messages: ChatMessage[];
  tools?: ChatTool[];
  toolChoice?: ToolChoice;
  maxTokens?: number;
  temperature?: number;
  topP?: number;
  stopSequences?: string[];
  frequencyPenalty?: number;
  presencePenalty?: number;
  seed?: number;
  signal?: AbortSignal;
}

export type FinishReason = "stop" | "length" | "content-filter" | "tool-calls" | "other";

export type ChatEvent =
  | { type: "text-delta"; text: string }
  | { type: "tool-call"; id: string; name: string; arguments: string }
  | {
      type: "finish";
      finishReason: FinishReason;
      usage?: { promptTokens: number; completionTokens: number };
      modelId?: string;
    };

export interface LanguageModelClient {
  generateText(request: GenerateTextRequest): Promise<GenerateTextResult>;
  streamChat(input: ChatInput): AsyncGenerator<ChatEvent>;
}

export interface OpenRouterProviderRouting {
  order?: string[];
  allow_fallbacks?: boolean;
  data_collection?: "allow" | "deny";
  sort?: string;
  only?: string[];
  ignore?: string[];
  [member: string]: unknown;
}

export interface OpenRouterConfig {
  providerRouting?: OpenRouterProviderRouting;
  enableReasoning?: boolean;
  enableStreaming?: boolean;
  favoriteModels?: string[];
}

const stringList = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : undefined;

// The members of a stored config that have the right types; the rest is
// dropped, so a damaged config cannot break a request.
export function readOpenRouterConfig(raw: Record<string, unknown> | null | undefined): OpenRouterConfig | null {
  if (!raw || typeof raw !== "object") return null;
  const config: OpenRouterConfig = {};
  const routing = raw.providerRouting;
  if (routing && typeof routing === "object" && !Array.isArray(routing)) {
    const copy: OpenRouterProviderRouting = { ...(routing as Record<string, unknown>) };
    for (const list of ["order", "only", "ignore"] as const) {
      const value = stringList((routing as Record<string, unknown>)[list]);
      if (value) copy[list] = value;
      else delete copy[list];
    }
    config.providerRouting = copy;
  }
  if (typeof raw.enableReasoning === "boolean") config.enableReasoning = raw.enableReasoning;
  if (typeof raw.enableStreaming === "boolean") config.enableStreaming = raw.enableStreaming;
  const favorites = stringList(raw.favoriteModels);
  if (favorites) config.favoriteModels = favorites;
  return config;
}

// The interface form of a stored key (the native `ApiKeyView`).
export interface ApiKeyRecord {
  id: string;
  name: string;
  provider: string;
  keySuffix?: string | null;
  keyFull: string | null;
  transcriptionModel?: string | null;
  postProcessingModel: string | null;
  baseUrl: string | null;
  azureRegion?: string | null;
  includeV1Path: boolean | null;
  // As stored: any JSON object; the clients read it with readOpenRouterConfig.
  openRouterConfig: Record<string, unknown> | null;
  createdAt?: string;
}

export type AiMode = "none" | "api" | "cloud";

export interface AiRouteSettings {
  mode: AiMode | string;
  selectedApiKeyId: string | null;
}
