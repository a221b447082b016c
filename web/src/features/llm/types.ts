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
  openRouterConfig: OpenRouterConfig | null;
  createdAt?: string;
}

export type AiMode = "none" | "api" | "cloud";

export interface AiRouteSettings {
  mode: AiMode | string;
  selectedApiKeyId: string | null;
}
