// DeepSeek: chat completions at its API base with a plain JSON-object reply;
// the schema travels inside the prompt.
import type { GenerateTextRequest } from "./types";
import { postJson } from "./http";
import { withRetries } from "./retry";
import {
  authHeaders,
  completionsUrl,
  firstChoiceText,
  fullPrompt,
  jsonInstruction,
  systemAndUser,
  type OpenAIStyleConfig,
} from "./openai";

export function deepseekGenerateBody(config: OpenAIStyleConfig, request: GenerateTextRequest) {
  const userText = request.jsonResponse ? fullPrompt(request) + jsonInstruction(request.jsonResponse) : fullPrompt(request);
  const body: Record<string, unknown> = {
    messages: systemAndUser(request, userText, true),
    model: config.model,
    temperature: 1,
    max_tokens: 1024,
    top_p: 1,
  };
  if (request.jsonResponse) body.response_format = { type: "json_object" };
  return body;
}

export function deepseekGenerateTextResponse(config: OpenAIStyleConfig, request: GenerateTextRequest) {
  return withRetries(async () => {
    const reply = await postJson<Parameters<typeof firstChoiceText>[0]>(
      config.fetcher,
      completionsUrl(config),
      authHeaders(config),
      deepseekGenerateBody(config, request),
      request.signal,
    );
    return firstChoiceText(reply, "DeepSeek");
  }, request.signal);
}
