// OpenRouter: one-shot requests race the primary (the web view's fetch)
// against up to two hedges on other connections, and with a provider
// preference other upstream providers, after 2 to 5 s and 2.5 times that.
// Models that insist on reasoning are learned per run. Also its chat turn
// and the model and provider lists of the settings.
import { logger } from "../../bridge";
import type { ChatEvent, ChatInput, GenerateTextRequest, OpenRouterProviderRouting } from "./types";
import {
  LlmRequestError,
  abortError,
  errorFromReply,
  errorMessage,
  postJson,
  postStream,
  type FetchLike,
  type LlmTransports,
} from "./http";
import { sseJson } from "./sse";
import { withRetries } from "./retry";
import { OPENROUTER_APP_NAME, OPENROUTER_HEDGE_PROVIDER_ORDER } from "./models";
import { firstChoiceText, fullPrompt, jsonSchemaFormat, openaiCompatibleStreamChat, systemAndUser } from "./openai";
import { openRouterAppUrl } from "./endpoints";

export interface OpenRouterConfig {
  baseUrl: string; // the API base; "/api/v1" follows
  apiKey: string;
  model: string;
  providerRouting: OpenRouterProviderRouting | null;
  enableReasoning: boolean;
  enableStreaming: boolean;
  transports: LlmTransports;
}

export interface OpenRouterResult {
  text: string;
  provider: string | null;
  serviceDurationMs: number;
}

// Models seen in this run to refuse a request without reasoning.
const modelsRequiringReasoning = new Set<string>();

export function forgetLearnedReasoning(): void {
  modelsRequiringReasoning.clear();
}

export function openrouterHedgeDeadlineMs(chars: number): number {
  return Math.min(5000, Math.max(2000, 2000 + 2 * chars));
}

export function openrouterHedgeScheduleMs(chars: number): [number, number] {
  const d = openrouterHedgeDeadlineMs(chars);
  return [d, Math.round(2.5 * d)];
}

export function openrouterHeaders(apiKey: string | null): Record<string, string> {
  const headers: Record<string, string> = { "HTTP-Referer": openRouterAppUrl(), "X-Title": OPENROUTER_APP_NAME };
  if (apiKey !== null) headers.Authorization = `Bearer ${apiKey.trim()}`;
  return headers;
}

function dedupe(list: string[]): string[] {
  return [...new Set(list)];
}

// The provider preference of a hedge: it goes to other upstream providers
// than the primary's order, but never outside what the user allowed: the
// user's `only` list stays the pool and `ignore` stays ignored. When no
// other provider is left the user's routing is sent as stored, so a hedge
// never loses the user's restrictions.
export function hedgeProviderPreference(routing: OpenRouterProviderRouting | null): OpenRouterProviderRouting | null {
  if (!routing) return null;
  const ignored = dedupe(routing.ignore ?? []);
  const primary = dedupe(routing.order ?? []);
  const pool = routing.only && routing.only.length > 0 ? routing.only : OPENROUTER_HEDGE_PROVIDER_ORDER;
  const order = dedupe(pool).filter((slug) => !ignored.includes(slug) && !primary.includes(slug));
  if (order.length === 0) return { ...routing };
  return { ...routing, order, allow_fallbacks: true, ignore: dedupe([...ignored, ...primary]) };
}

type Reasoning = { enabled: false } | { effort: "minimal" } | null;

export function reasoningCandidates(config: Pick<OpenRouterConfig, "enableReasoning" | "model">): Reasoning[] {
  if (config.enableReasoning) return [null];
  if (modelsRequiringReasoning.has(config.model)) return [{ effort: "minimal" }];
  return [{ enabled: false }, { effort: "minimal" }];
}

export function openrouterGenerateBody(
  config: OpenRouterConfig,
  request: GenerateTextRequest,
  provider: OpenRouterProviderRouting | null,
  reasoning: Reasoning,
): Record<string, unknown> {
  const body: Record<string, unknown> = {
    messages: systemAndUser(request, fullPrompt(request), false),
    model: config.model,
    temperature: 1,
    max_tokens: 1024,
    top_p: 1,
  };
  if (request.jsonResponse) body.response_format = jsonSchemaFormat(request.jsonResponse, true);
  if (provider) body.provider = provider;
  if (reasoning) body.reasoning = reasoning;
  if (config.enableStreaming) {
    body.stream = true;
    body.stream_options = { include_usage: true };
  }
  return body;
}

interface AttemptOutcome {
  text: string;
  provider: string | null;
  tokens: number | null;
}

type CompletionReply = Parameters<typeof firstChoiceText>[0];

function fromReply(reply: CompletionReply): AttemptOutcome {
  return {
    text: firstChoiceText(reply, "OpenRouter"),
    provider: typeof reply.provider === "string" ? reply.provider : null,
    tokens: reply.usage?.total_tokens ?? null,
  };
}

async function readStreamed(response: Response, onFirstChunk: () => void, signal: AbortSignal): Promise<AttemptOutcome> {
  let text = "";
  let provider: string | null = null;
  let tokens: number | null = null;
  let first = true;
  for await (const chunk of sseJson<CompletionReply & { choices?: { delta?: { content?: string } }[] }>(response, signal)) {
    if (first) {
      first = false;
      onFirstChunk();
    }
    const delta = (chunk.choices?.[0] as { delta?: { content?: string } } | undefined)?.delta?.content;
    if (delta) text += delta;
    if (typeof chunk.provider === "string") provider = chunk.provider;
    if (chunk.usage?.total_tokens !== undefined) tokens = chunk.usage.total_tokens;
  }
  if (!text.trim()) throw new LlmRequestError("Content is empty");
  return { text: text.trim(), provider, tokens };
}

function completionsUrl(config: OpenRouterConfig): string {
  return `${config.baseUrl}/api/v1/chat/completions`;
}

// One attempt through a fetch-like transport.
async function fetchAttempt(
  config: OpenRouterConfig,
  fetcher: FetchLike,
  body: Record<string, unknown>,
  onFirstChunk: () => void,
  signal: AbortSignal,
): Promise<AttemptOutcome> {
  const headers = openrouterHeaders(config.apiKey);
  if (!config.enableStreaming) return fromReply(await postJson<CompletionReply>(fetcher, completionsUrl(config), headers, body, signal));
  const response = await postStream(fetcher, completionsUrl(config), headers, body, signal);
  return readStreamed(response, onFirstChunk, signal);
}

// One attempt through the native hedged POST (not abortable: a late answer
// is ignored).
async function hedgePostAttempt(config: OpenRouterConfig, body: Record<string, unknown>, fresh: boolean) {
  const headers = { "Content-Type": "application/json", ...openrouterHeaders(config.apiKey) };
  const reply = await config.transports.hedgePost(completionsUrl(config), headers, JSON.stringify(body), fresh);
  if (reply.status < 200 || reply.status >= 300) throw errorFromReply(reply.status, "", reply.body, null);
  let parsed: CompletionReply;
  try {
    parsed = JSON.parse(reply.body) as CompletionReply;
  } catch (error) {
    throw new LlmRequestError(`Unreadable reply from OpenRouter: ${errorMessage(error)}`);
  }
  return fromReply(parsed);
}

// One hedged exchange: resolves with the first success, rejects with the
// earliest attempt's failure once every started attempt has failed.
export function openrouterHedgedExchange(
  config: OpenRouterConfig,
  request: GenerateTextRequest,
  reasoning: Reasoning,
): Promise<OpenRouterResult> {
  const chars = request.expectedOutputChars ?? request.prompt.length;
  const schedule = openrouterHedgeScheduleMs(chars);
  const hedgeProvider = hedgeProviderPreference(config.providerRouting);
  return new Promise<OpenRouterResult>((resolve, reject) => {
    if (request.signal?.aborted) return reject(abortError());
    const controllers: AbortController[] = [];
    const timers: ReturnType<typeof setTimeout>[] = [];
    const failures: { index: number; error: unknown }[] = [];
    let started = 0;
    let settled = false;
    let gotFirstChunk = false;
    const finish = (action: () => void) => {
      if (settled) return;
      settled = true;
      timers.forEach(clearTimeout);
      controllers.forEach((controller) => controller.abort());
      request.signal?.removeEventListener("abort", onAbort);
      action();
    };
    const onAbort = () => finish(() => reject(abortError()));
    request.signal?.addEventListener("abort", onAbort, { once: true });
    const launch = (index: number) => {
      const controller = new AbortController();
      controllers.push(controller);
      started++;
      const begin = performance.now();
      const body = openrouterGenerateBody(config, request, index === 0 ? config.providerRouting : hedgeProvider, reasoning);
      const onFirstChunk = () => (gotFirstChunk = true);
      const run =
        index === 0
          ? fetchAttempt(config, config.transports.web, body, onFirstChunk, controller.signal)
          : config.enableStreaming
            ? fetchAttempt(config, config.transports.native, body, onFirstChunk, controller.signal)
            : hedgePostAttempt(config, body, index === 2);
      run.then(
        (outcome) => {
          if (settled) return;
          const ms = Math.round(performance.now() - begin);
          if (index > 0) logger.info(`OpenRouter retry answered in ${ms}ms via ${outcome.provider ?? "unknown"}`);
          logger.info(
            `OpenRouter answered via ${outcome.provider ?? "unknown"}${index > 0 ? " (second attempt)" : ""}` +
              (outcome.tokens !== null ? `, ${outcome.tokens} tokens` : ""),
          );
          finish(() => resolve({ text: outcome.text, provider: outcome.provider, serviceDurationMs: ms }));
        },
        (error: unknown) => {
          if (settled) return;
          if (index > 0) logger.warning(`OpenRouter retry failed after ${Math.round(performance.now() - begin)}ms: ${errorMessage(error)}`);
          failures.push({ index, error });
          if (failures.length === started) {
            const earliest = failures.reduce((a, b) => (a.index <= b.index ? a : b));
            finish(() => reject(earliest.error));
          }
        },
      );
    };
    schedule.forEach((at, i) =>
      timers.push(
        setTimeout(() => {
          if (settled) return;
          if (config.enableStreaming && gotFirstChunk) return;
          logger.info(`OpenRouter did not answer in ${at}ms; retrying on a second connection`);
          launch(i + 1);
        }, at),
      ),
    );
    launch(0);
  });
}

function requiresReasoning(error: unknown): boolean {
  return error instanceof LlmRequestError && error.status === 400 && /reasoning is mandatory/i.test(error.message);
}

export async function openrouterGenerateTextResponse(config: OpenRouterConfig, request: GenerateTextRequest) {
  return withRetries(async () => {
    const candidates = reasoningCandidates(config);
    for (let i = 0; ; i++) {
      try {
        return await openrouterHedgedExchange(config, request, candidates[i]);
      } catch (error) {
        if (i + 1 < candidates.length && requiresReasoning(error)) {
          modelsRequiringReasoning.add(config.model);
          continue;
        }
        throw error;
      }
    }
  }, request.signal);
}

export function openrouterStreamChat(config: OpenRouterConfig, input: ChatInput): AsyncGenerator<ChatEvent> {
  return openaiCompatibleStreamChat(
    {
      baseUrl: `${config.baseUrl}/api/v1`,
      apiKey: "",
      headers: openrouterHeaders(config.apiKey),
      model: config.model,
      fetcher: config.transports.web,
    },
    input,
  );
}

export interface OpenRouterModel {
  id: string;
  name?: string;
  [member: string]: unknown;
}

export interface OpenRouterProvider {
  slug: string;
  name?: string;
  [member: string]: unknown;
}

async function listing<T>(fetcher: FetchLike, url: string, headers: Record<string, string>, failure: string): Promise<T[]> {
  const response = await fetcher(url, { method: "GET", headers });
  if (!response.ok) throw new LlmRequestError(`${failure}: ${response.status} ${response.statusText}`, response.status);
  const reply = (await response.json()) as { data?: T[] };
  return Array.isArray(reply.data) ? reply.data : [];
}

export function openrouterFetchModels(baseUrl: string, apiKey: string, fetcher: FetchLike): Promise<OpenRouterModel[]> {
  return listing(fetcher, `${baseUrl}/api/v1/models`, openrouterHeaders(apiKey), "Failed to fetch OpenRouter models");
}

export function openrouterFetchProviders(baseUrl: string, fetcher: FetchLike): Promise<OpenRouterProvider[]> {
  return listing(fetcher, `${baseUrl}/api/v1/providers`, openrouterHeaders(null), "Failed to fetch OpenRouter providers");
}

