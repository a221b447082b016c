// From the user's settings to a language-model client: which stored key the
// post-processing (or agent) route uses, and the client of that key's
// provider with its model, base and transport.
import type {
  AiRouteSettings,
  ApiKeyRecord,
  ChatEvent,
  ChatInput,
  GenerateTextRequest,
  GenerateTextResult,
  LanguageModelClient,
} from "./types";
import { readOpenRouterConfig } from "./types";
import { DEFAULT_MODELS, OLLAMA_DEFAULT_BASE, OPENAI_COMPATIBLE_DEFAULT_BASE } from "./models";
import { apiBase } from "./endpoints";
import { defaultTransports, type LlmTransports } from "./http";
import { openaiCompatibleStreamChat, openaiGenerateTextResponse, type OpenAIStyleConfig } from "./openai";
import { groqGenerateTextResponse } from "./groq";
import { deepseekGenerateTextResponse } from "./deepseek";
import { azureOpenAIGenerateText, azureOpenaiStreamChat } from "./azure";
import { geminiGenerateTextResponse, geminiStreamChat } from "./gemini";
import {
  claudeGenerateTextResponse,
  claudeOAuthGenerateText,
  claudeOAuthStreamChat,
  claudeStreamChat,
  type ClaudeConfig,
} from "./claude";
import { openrouterGenerateTextResponse, openrouterStreamChat, type OpenRouterConfig } from "./openrouter";

export interface LlmSettingsState {
  apiKeyById: Record<string, ApiKeyRecord>;
  settings: { aiPostProcessing: AiRouteSettings; agentMode: AiRouteSettings };
}

export type Route =
  | {
      kind: "api";
      provider: string;
      apiKeyId: string;
      apiKeyValue: string;
      postProcessingModel: string | null;
      warnings: string[];
    }
  | { kind: "none"; warnings: string[] };

// Providers that work without a key text.
const KEYLESS_PROVIDERS = new Set(["ollama", "openai-compatible", "claude-oauth"]);

function resolveRoute(settings: AiRouteSettings, keys: Record<string, ApiKeyRecord>, context: string): Route {
  if (settings.mode !== "api") return { kind: "none", warnings: [] };
  const key = settings.selectedApiKeyId ? keys[settings.selectedApiKeyId] : undefined;
  if (key && (key.keyFull || KEYLESS_PROVIDERS.has(key.provider))) {
    return {
      kind: "api",
      provider: key.provider || "groq",
      apiKeyId: key.id,
      apiKeyValue: key.keyFull ?? "",
      postProcessingModel: key.postProcessingModel ?? null,
      warnings: [],
    };
  }
  return { kind: "none", warnings: [`No API key configured for API ${context}.`] };
}

export function resolvePostProcessingPrefs(state: LlmSettingsState): Route {
  return resolveRoute(state.settings.aiPostProcessing, state.apiKeyById, "post-processing");
}

export function resolveAgentPrefs(state: LlmSettingsState): Route {
  return resolveRoute(state.settings.agentMode, state.apiKeyById, "agent mode");
}

// Trimmed, trailing slashes removed, the 8080 default when empty; "/v1" is
// appended unless the base already ends in it or the key turned it off.
export function normalizeOpenAICompatibleBase(baseUrl: string | null | undefined, includeV1Path: boolean | null | undefined) {
  const base = (baseUrl ?? "").trim().replace(/\/+$/, "") || OPENAI_COMPATIBLE_DEFAULT_BASE;
  if (base.endsWith("/v1")) return base;
  return includeV1Path === false ? base : `${base}/v1`;
}

export function ollamaBase(baseUrl: string | null | undefined): string {
  return (baseUrl ?? "").trim().replace(/\/+$/, "") || OLLAMA_DEFAULT_BASE;
}

export interface ClientResolution {
  client: LanguageModelClient | null;
  apiKeyId: string | null;
  warnings: string[];
}

function clientOf(
  device: string,
  generate: (request: GenerateTextRequest) => Promise<{ text: string; serviceDurationMs?: number; provider?: string | null }>,
  chat: (input: ChatInput) => AsyncGenerator<ChatEvent>,
): LanguageModelClient {
  return {
    async generateText(request: GenerateTextRequest): Promise<GenerateTextResult> {
      const reply = await generate(request);
      const metadata: GenerateTextResult["metadata"] = { postProcessingMode: "api", inferenceDevice: device };
      if (reply.provider) metadata.inferenceDevice = `${device} (${reply.provider})`;
      if (reply.serviceDurationMs !== undefined) metadata.serviceDurationMs = reply.serviceDurationMs;
      return { text: reply.text, metadata };
    },
    streamChat: chat,
  };
}

function openAIStyle(config: OpenAIStyleConfig, device: string): LanguageModelClient {
  return clientOf(
    device,
    async (request) => ({ text: await openaiGenerateTextResponse(config, request) }),
    (input) => openaiCompatibleStreamChat(config, input),
  );
}

// The key record's OpenRouter config, kept only when it is an object.
function routingOf(key: ApiKeyRecord | undefined) {
  return readOpenRouterConfig(key?.openRouterConfig);
}

export function createLanguageModelClient(
  route: Route,
  keys: Record<string, ApiKeyRecord> = {},
  transports: LlmTransports = defaultTransports,
): ClientResolution {
  if (route.kind === "none") return { client: null, apiKeyId: null, warnings: [...route.warnings] };
  const key = keys[route.apiKeyId];
  const warnings = [...route.warnings];
  const model = route.postProcessingModel?.trim() || null;
  const apiKeyId = route.apiKeyId;
  const keyText = route.apiKeyValue;
  const done = (client: LanguageModelClient | null) => ({ client, apiKeyId, warnings });

  switch (route.provider) {
    case "ollama":
      if (!model) {
        warnings.push("No model configured for Ollama post-processing.");
        return done(null);
      }
      return done(
        openAIStyle(
          { baseUrl: `${ollamaBase(key?.baseUrl)}/v1`, apiKey: keyText || "ollama", model, fetcher: transports.native },
          "API • Ollama",
        ),
      );
    case "openai-compatible":
      if (!model) {
        warnings.push("No model configured for OpenAI Compatible post-processing.");
        return done(null);
      }
      return done(
        openAIStyle(
          {
            baseUrl: normalizeOpenAICompatibleBase(key?.baseUrl, key?.includeV1Path),
            apiKey: keyText,
            model,
            fetcher: transports.native,
          },
          "API • OpenAI Compatible",
        ),
      );
    case "openrouter": {
      const config = routingOf(key);
      const openrouter: OpenRouterConfig = {
        baseUrl: apiBase("openrouter"),
        apiKey: keyText,
        model: model ?? DEFAULT_MODELS.openrouter,
        providerRouting: config?.providerRouting ?? null,
        enableReasoning: config?.enableReasoning === true,
        enableStreaming: config?.enableStreaming === true,
        transports,
      };
      return done(
        clientOf(
          "API • OpenRouter",
          (request) => openrouterGenerateTextResponse(openrouter, request),
          (input) => openrouterStreamChat(openrouter, input),
        ),
      );
    }
    case "openai":
      return done(
        openAIStyle(
          { baseUrl: `${apiBase("openai")}/v1`, apiKey: keyText, model: model ?? DEFAULT_MODELS.openai, fetcher: transports.web },
          "API • OpenAI",
        ),
      );
    case "azure": {
      const endpoint = key?.baseUrl?.trim() ?? "";
      if (!endpoint) warnings.push("No endpoint configured for Azure OpenAI.");
      const azure = { endpoint, apiKey: keyText, deployment: model ?? DEFAULT_MODELS.azure, fetcher: transports.web };
      return done(
        clientOf(
          "API • Azure OpenAI",
          async (request) => ({ text: await azureOpenAIGenerateText(azure, request) }),
          (input) => azureOpenaiStreamChat(azure, input),
        ),
      );
    }
    case "deepseek": {
      const config = { baseUrl: apiBase("deepseek"), apiKey: keyText, model: model ?? DEFAULT_MODELS.deepseek, fetcher: transports.web };
      return done(
        clientOf(
          "API • DeepSeek",
          async (request) => ({ text: await deepseekGenerateTextResponse(config, request) }),
          (input) => openaiCompatibleStreamChat(config, input),
        ),
      );
    }
    case "gemini": {
      const config = { baseUrl: apiBase("gemini"), apiKey: keyText, model: model ?? DEFAULT_MODELS.gemini, fetcher: transports.web };
      return done(
        clientOf(
          "API • Gemini",
          async (request) => ({ text: await geminiGenerateTextResponse(config, request) }),
          (input) => geminiStreamChat(config, input),
        ),
      );
    }
    case "claude": {
      const config: ClaudeConfig = {
        baseUrl: apiBase("claude"),
        apiKey: keyText,
        model: model ?? DEFAULT_MODELS.claude,
        warm: transports.web,
        cold: transports.native,
      };
      return done(
        clientOf(
          "API • Claude",
          async (request) => ({ text: await claudeGenerateTextResponse(config, request) }),
          (input) => claudeStreamChat(config, input),
        ),
      );
    }
    case "claude-oauth": {
      const chosen = model ?? DEFAULT_MODELS["claude-oauth"];
      return done(
        clientOf(
          "API • Claude (Subscription)",
          async (request) => ({ text: await claudeOAuthGenerateText(transports.invoke, chosen, request) }),
          (input) => claudeOAuthStreamChat(transports.invoke, chosen, input),
        ),
      );
    }
    default: {
      const config = {
        baseUrl: `${apiBase("groq")}/openai/v1`,
        apiKey: keyText,
        model: model ?? DEFAULT_MODELS.groq,
        fetcher: transports.web,
      };
      return done(
        clientOf(
          "API • Groq",
          async (request) => ({ text: await groqGenerateTextResponse(config, request) }),
          (input) => openaiCompatibleStreamChat(config, input),
        ),
      );
    }
  }
}
