// Azure OpenAI: a deployment under the user's resource endpoint, the key in
// the "api-key" header and a fixed API version.
import type { ChatEvent, ChatInput, GenerateTextRequest } from "./types";
import { LlmRequestError, postJson, type FetchLike } from "./http";
import { withRetries } from "./retry";
import { contentText, fullPrompt, jsonSchemaFormat, openaiCompatibleStreamChat, systemAndUser } from "./openai";

export const AZURE_API_VERSION = "2024-10-21";

export interface AzureConfig {
  endpoint: string;
  apiKey: string;
  deployment: string;
  fetcher: FetchLike;
}

export function azureDeploymentBase(config: AzureConfig): string {
  return `${config.endpoint.trim().replace(/\/+$/, "")}/openai/deployments/${encodeURIComponent(config.deployment)}`;
}

export function azureCompletionsUrl(config: AzureConfig): string {
  return `${azureDeploymentBase(config)}/chat/completions?api-version=${AZURE_API_VERSION}`;
}

export function azureGenerateBody(request: GenerateTextRequest) {
  const body: Record<string, unknown> = {
    messages: systemAndUser(request, fullPrompt(request), false),
    temperature: 1,
    max_completion_tokens: 1024,
  };
  if (request.jsonResponse) body.response_format = jsonSchemaFormat(request.jsonResponse, true);
  return body;
}

export function azureOpenAIGenerateText(config: AzureConfig, request: GenerateTextRequest): Promise<string> {
  return withRetries(async () => {
    if (!config.endpoint.trim()) throw new LlmRequestError("Azure OpenAI endpoint is required.");
    const reply = await postJson<{ choices?: { message?: { content?: unknown } }[] }>(
      config.fetcher,
      azureCompletionsUrl(config),
      { "api-key": config.apiKey.trim() },
      azureGenerateBody(request),
      request.signal,
    );
    return contentText(reply.choices?.[0]?.message?.content);
  }, request.signal);
}

export function azureOpenaiStreamChat(config: AzureConfig, input: ChatInput): AsyncGenerator<ChatEvent> {
  if (!config.endpoint.trim()) throw new LlmRequestError("Azure OpenAI endpoint is required.");
  return openaiCompatibleStreamChat(
    {
      baseUrl: azureDeploymentBase(config),
      completionsPath: `/chat/completions?api-version=${AZURE_API_VERSION}`,
      apiKey: "",
      headers: { "api-key": config.apiKey.trim() },
      model: config.deployment,
      fetcher: config.fetcher,
    },
    input,
  );
}
