// Groq: the OpenAI-style chat path under "/openai/v1" of its API base, a
// schema reply that falls back to a plain JSON object where a model takes no
// schema, and the rate-limit aware retry.
import type { GenerateTextRequest } from "./types";
import { LlmRequestError, errorMessage, postJson } from "./http";
import { withGroqRetries } from "./retry";
import {
  authHeaders,
  completionsUrl,
  firstChoiceText,
  fullPrompt,
  jsonInstruction,
  jsonSchemaFormat,
  systemAndUser,
  type OpenAIStyleConfig,
} from "./openai";

const SCHEMA_UNSUPPORTED = /json_schema|response_format|not supported|structured output/i;

export function groqGenerateBody(config: OpenAIStyleConfig, request: GenerateTextRequest, plainJson: boolean) {
  const userText = plainJson && request.jsonResponse ? fullPrompt(request) + jsonInstruction(request.jsonResponse) : fullPrompt(request);
  const body: Record<string, unknown> = {
    messages: systemAndUser(request, userText, true),
    model: config.model,
    temperature: 0,
    max_completion_tokens: request.jsonResponse ? 2048 : 8192,
    top_p: 1,
  };
  if (request.jsonResponse)
    body.response_format = plainJson ? { type: "json_object" } : jsonSchemaFormat(request.jsonResponse, false);
  return body;
}

async function send(config: OpenAIStyleConfig, request: GenerateTextRequest, plainJson: boolean) {
  const reply = await postJson<Parameters<typeof firstChoiceText>[0]>(
    config.fetcher,
    completionsUrl(config),
    authHeaders(config),
    groqGenerateBody(config, request, plainJson),
    request.signal,
  );
  return firstChoiceText(reply, "Groq");
}

function schemaRefused(error: unknown): boolean {
  if (error instanceof LlmRequestError && error.status === 400) return true;
  return SCHEMA_UNSUPPORTED.test(errorMessage(error));
}

export function groqGenerateTextResponse(config: OpenAIStyleConfig, request: GenerateTextRequest): Promise<string> {
  return withGroqRetries(async () => {
    if (!request.jsonResponse) return send(config, request, false);
    try {
      return await send(config, request, false);
    } catch (error) {
      if (request.signal?.aborted || !schemaRefused(error)) throw error;
      return send(config, request, true);
    }
  }, request.signal);
}
