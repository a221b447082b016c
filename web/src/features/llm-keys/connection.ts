// The connection test of every language-model key, and the model lists the
// key settings offer. A test only reads: nothing is saved by it.
import type { ApiKeyRecord } from "../llm/types";
import {
  CLAUDE_MODELS,
  AZURE_OPENAI_MODELS,
  DEEPSEEK_MODELS,
  GEMINI_GENERATE_TEXT_MODELS,
  GENERATE_TEXT_MODELS,
  OPENAI_GENERATE_TEXT_MODELS,
  OPENROUTER_DEFAULT_MODEL,
  OPENROUTER_FAVORITE_MODELS,
  OLLAMA_DEFAULT_BASE,
} from "../llm/models";
import { apiBase } from "../llm/endpoints";
import { LlmRequestError, errorMessage, getJson, postJson, type LlmTransports } from "../llm/http";
import { contentText } from "../llm/openai";
import { normalizeOpenAICompatibleBase, ollamaBase } from "../llm/route";
import { openrouterHeaders } from "../llm/openrouter";
import { geminiReplyText } from "../llm/gemini";
import { ANTHROPIC_VERSION, claudeOAuthRequest, cleanClaudeKey } from "../llm/claude";
import { azureCompletionsUrl } from "../llm/azure";
import { azureTestIntegration } from "../transcription/providers/azure";

export type KeyContext = "transcription" | "post-processing";

export const TEST_TEXT = 'Reply with the single word "Hello."';
export const KEY_UNAVAILABLE = "The stored API key value is unavailable.";
export const TEST_NOT_AVAILABLE = "Testing is not available for this provider.";

type TestedKey = Pick<ApiKeyRecord, "provider" | "keyFull" | "baseUrl" | "includeV1Path" | "postProcessingModel"> &
  Partial<Pick<ApiKeyRecord, "azureRegion">>;

const saysHello = (text: string) => text.toLowerCase().includes("hello");

async function testOllama(key: TestedKey, transports: LlmTransports): Promise<boolean> {
  const url = ollamaBase(key.baseUrl);
  const headers: Record<string, string> = key.keyFull ? { Authorization: `Bearer ${key.keyFull}` } : {};
  let response: Response;
  try {
    response = await transports.native(url, { method: "GET", headers });
  } catch (error) {
    throw new LlmRequestError(`Unable to connect to Ollama at ${url}. Make sure Ollama is running. ${errorMessage(error)}`);
  }
  if (response.status === 401 || response.status === 403)
    throw new LlmRequestError(`Ollama authentication failed. Check your API key. Code: ${response.status}`, response.status);
  if (!response.ok)
    throw new LlmRequestError(`Ollama returned an error (status ${response.status}). Check your configuration.`, response.status);
  return true;
}

// Lists the models at the same normalised base the real requests use, so a
// passing test means requests will reach the same server.
async function testOpenAICompatible(key: TestedKey, transports: LlmTransports): Promise<boolean> {
  const base = normalizeOpenAICompatibleBase(key.baseUrl, key.includeV1Path);
  await getJson(transports.native, `${base}/models`, { Authorization: `Bearer ${key.keyFull || "dummy"}` });
  return true;
}

type Completion = { choices?: { message?: { content?: unknown } }[] };

function completionText(reply: Completion, provider: string, emptyIsFalse = false): boolean {
  if (!reply.choices || reply.choices.length === 0) throw new LlmRequestError(`No response from ${provider}`);
  const text = contentText(reply.choices[0]?.message?.content);
  if (!text) {
    if (emptyIsFalse) return false;
    throw new LlmRequestError("Response content is empty");
  }
  return saysHello(text);
}

async function testChat(url: string, keyText: string, model: string, provider: string, tokens: string, transports: LlmTransports) {
  const reply = await postJson<Completion>(
    transports.web,
    url,
    { Authorization: `Bearer ${keyText}` },
    { model, messages: [{ role: "user", content: TEST_TEXT }], temperature: 0, [tokens]: 32, top_p: 1 },
  );
  return completionText(reply, provider);
}

// The address a test of `key` reaches, for the failure's wording; null where
// the native side makes the request.
export function testedUrl(key: Pick<ApiKeyRecord, "provider" | "baseUrl" | "includeV1Path">, context: KeyContext): string | undefined {
  switch (key.provider) {
    case "groq":
      return context === "transcription" ? undefined : apiBase("groq");
    case "openai":
    case "deepseek":
    case "openrouter":
    case "gemini":
    case "claude":
      return apiBase(key.provider);
    case "ollama":
      return ollamaBase(key.baseUrl);
    case "openai-compatible":
      return normalizeOpenAICompatibleBase(key.baseUrl, key.includeV1Path);
    case "azure":
      return key.baseUrl ?? undefined;
    default:
      return undefined;
  }
}

// A speech key is tested where speech to text sends it: a Groq key through
// the native model list, at the same configured address as the uploads.
async function testGroqSpeech(keyText: string, transports: LlmTransports): Promise<boolean> {
  const ids = await fetchGroqModels(keyText, transports);
  return ids.length > 0;
}

export async function testApiKeyConnection(
  key: TestedKey,
  context: KeyContext,
  transports: LlmTransports,
): Promise<boolean> {
  if (context === "transcription" && key.provider === "groq") {
    if (!key.keyFull) throw new LlmRequestError(KEY_UNAVAILABLE);
    return testGroqSpeech(key.keyFull, transports);
  }
  // An Azure speech key is tested by recognising an empty recording at the
  // region (or host) its dictations go to.
  if (context === "transcription" && key.provider === "azure") {
    if (!key.keyFull) throw new LlmRequestError(KEY_UNAVAILABLE);
    return azureTestIntegration(key.keyFull, key.azureRegion ?? "", key.baseUrl);
  }
  switch (key.provider) {
    case "ollama":
      return testOllama(key, transports);
    case "openai-compatible":
      return testOpenAICompatible(key, transports);
    case "claude-oauth": {
      const { text } = await claudeOAuthRequest(transports.invoke, {
        model: "claude-haiku-4-5-20251001",
        maxTokens: 32,
        system: null,
        messages: [{ role: "user", content: TEST_TEXT }],
      });
      return saysHello(text ?? "");
    }
  }
  const keyText = key.keyFull ?? "";
  if (!keyText) throw new LlmRequestError(KEY_UNAVAILABLE);
  switch (key.provider) {
    case "groq":
      return testChat(`${apiBase("groq")}/openai/v1/chat/completions`, keyText, GENERATE_TEXT_MODELS[0], "Groq", "max_completion_tokens", transports);
    case "openai":
      return testChat(`${apiBase("openai")}/v1/chat/completions`, keyText, "gpt-4o-mini", "OpenAI", "max_completion_tokens", transports);
    case "deepseek":
      return testChat(`${apiBase("deepseek")}/chat/completions`, keyText, "deepseek-chat", "DeepSeek", "max_tokens", transports);
    case "openrouter": {
      const reply = await postJson<Completion>(transports.web, `${apiBase("openrouter")}/api/v1/chat/completions`, openrouterHeaders(keyText), {
        model: OPENROUTER_DEFAULT_MODEL,
        messages: [{ role: "user", content: TEST_TEXT }],
        temperature: 0,
        max_tokens: 32,
      });
      return completionText(reply, "OpenRouter", true);
    }
    case "gemini": {
      const reply = await postJson<Parameters<typeof geminiReplyText>[0]>(
        transports.web,
        `${apiBase("gemini")}/v1beta/models/gemini-2.5-flash:generateContent`,
        { "x-goog-api-key": keyText },
        { contents: [{ role: "user", parts: [{ text: TEST_TEXT }] }] },
      );
      const text = geminiReplyText(reply);
      if (!text) throw new LlmRequestError("Response content is empty");
      return saysHello(text);
    }
    case "claude": {
      const reply = await postJson<{ content?: { type?: string; text?: string }[] }>(
        transports.web,
        `${apiBase("claude")}/v1/messages`,
        {
          "x-api-key": cleanClaudeKey(keyText),
          "anthropic-version": ANTHROPIC_VERSION,
          "anthropic-dangerous-direct-browser-access": "true",
        },
        { model: "claude-3-haiku-20240307", max_tokens: 32, messages: [{ role: "user", content: TEST_TEXT }] },
      );
      const block = (reply.content ?? []).find((item) => item.type === "text");
      if (typeof block?.text !== "string") throw new LlmRequestError("No text response from Claude");
      return saysHello(block.text);
    }
    case "azure": {
      if (context !== "post-processing") break;
      const endpoint = key.baseUrl?.trim() ?? "";
      if (!endpoint) throw new LlmRequestError("Azure OpenAI endpoint is required.");
      await postJson(
        transports.web,
        azureCompletionsUrl({ endpoint, apiKey: keyText, deployment: key.postProcessingModel?.trim() || "gpt-4o-mini", fetcher: transports.web }),
        { "api-key": keyText.trim() },
        { messages: [{ role: "user", content: "test" }], model: "gpt-4o-mini", max_completion_tokens: 5 },
      );
      return true;
    }
  }
  throw new LlmRequestError(TEST_NOT_AVAILABLE);
}

export function modelsForProvider(provider: string, context: KeyContext): string[] {
  if (context !== "post-processing") return [];
  switch (provider) {
    case "groq":
      return GENERATE_TEXT_MODELS;
    case "openai":
      return OPENAI_GENERATE_TEXT_MODELS;
    case "gemini":
      return GEMINI_GENERATE_TEXT_MODELS;
    case "openrouter":
      return OPENROUTER_FAVORITE_MODELS;
    case "deepseek":
      return DEEPSEEK_MODELS;
    case "claude":
    case "claude-oauth":
      return CLAUDE_MODELS;
    case "azure":
      return AZURE_OPENAI_MODELS;
    default:
      return [];
  }
}

const cleanNames = (names: unknown[]): string[] =>
  names.map((name) => (typeof name === "string" ? name.trim() : "")).filter(Boolean);

// The server's models: probed at the base, listed at the origin's /api/tags.
export async function fetchOllamaModels(key: Pick<ApiKeyRecord, "baseUrl" | "keyFull">, transports: LlmTransports): Promise<string[]> {
  const base = ollamaBase(key.baseUrl);
  const headers: Record<string, string> = key.keyFull ? { Authorization: `Bearer ${key.keyFull}` } : {};
  const probe = await transports.native(base, { method: "GET", headers });
  if (!probe.ok) throw new LlmRequestError(`Unable to fetch Ollama models (status ${probe.status})`, probe.status);
  const response = await transports.native(`${new URL(base).origin}/api/tags`, { method: "GET", headers });
  if (!response.ok) throw new LlmRequestError(`Unable to fetch Ollama models (status ${response.status})`, response.status);
  const reply = (await response.json()) as { models?: { name?: unknown }[] };
  return cleanNames((reply.models ?? []).map((model) => model?.name));
}

// The models of an OpenAI-compatible server, at the same base requests use.
export async function fetchOpenAICompatibleModels(
  key: Pick<ApiKeyRecord, "baseUrl" | "keyFull" | "includeV1Path">,
  transports: LlmTransports,
): Promise<string[]> {
  const base = normalizeOpenAICompatibleBase(key.baseUrl, key.includeV1Path);
  const headers: Record<string, string> = key.keyFull ? { Authorization: `Bearer ${key.keyFull}` } : {};
  const response = await transports.native(`${base}/models`, { method: "GET", headers });
  if (!response.ok) throw new LlmRequestError(`Unable to fetch models (status ${response.status})`, response.status);
  const reply = (await response.json()) as { data?: { id?: unknown }[] };
  return cleanNames((reply.data ?? []).map((model) => model?.id));
}

export async function fetchGroqModels(apiKey: string, transports: LlmTransports): Promise<string[]> {
  const ids = await transports.invoke<unknown[]>("fetch_groq_models", { apiKey });
  return cleanNames(Array.isArray(ids) ? ids : []).sort();
}

export { OLLAMA_DEFAULT_BASE };
