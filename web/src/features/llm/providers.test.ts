import { afterEach, describe, expect, it, vi } from "vitest";
import { withFakeTransport } from "../../test/harness";
import type { GenerateTextRequest } from "./types";
import { FakeFetch, completion, fakeTransports, json, never, sse } from "./fake-fetch";
import { groqGenerateTextResponse } from "./groq";
import { rateLimitWaitSeconds, withRetries } from "./retry";
import { LlmRequestError } from "./http";
import {
  forgetLearnedReasoning,
  hedgeProviderPreference,
  openrouterGenerateTextResponse,
  openrouterHedgeScheduleMs,
  type OpenRouterConfig,
} from "./openrouter";
import { claudeGenerateTextResponse, claudeHedged, claudeStreamChat, cleanClaudeKey } from "./claude";
import { openaiCompatibleStreamChat } from "./openai";
import { geminiChatBody } from "./gemini";
import { CLEANING_REPLY_FORMAT } from "../postprocess/reply";

const request: GenerateTextRequest = {
  system: "sys",
  systemCacheable: true,
  promptPrefix: "pre-",
  prompt: "post",
  expectedOutputChars: 500,
  jsonResponse: CLEANING_REPLY_FORMAT,
};

withFakeTransport();
afterEach(() => {
  vi.useRealTimers();
  forgetLearnedReasoning();
});

const groq = (web: FakeFetch) => ({ baseUrl: "http://groq/openai/v1", apiKey: "gk", model: "m", fetcher: web.fetch });

describe("Groq rate limits and retries", () => {
  it.each([
    ["try again in 2s", null, 2],
    ["Rate limit. Please try again in 1m2.5s.", null, 62.5],
    ["no hint", "3", 3],
    ["try again in 4s", "0", 4],
    ["nothing", null, null],
  ])("reads the wait of %j (retry-after %j)", (message, header, seconds) => {
    const error = new LlmRequestError(`429 ${message}`, 429, header && Number(header) > 0 ? Number(header) : null);
    expect(rateLimitWaitSeconds(error)).toBe(seconds);
  });

  it("sleeps ceil((wait + 0.5) s) once on a 429 that names a short wait", async () => {
    vi.useFakeTimers();
    const web = new FakeFetch([json(429, { error: { message: "Rate limit reached. Please try again in 2s." } }), completion("done")]);
    const pending = groqGenerateTextResponse(groq(web), { ...request, jsonResponse: undefined });
    await vi.advanceTimersByTimeAsync(2499);
    expect(web.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toBe("done");
    expect(web.requests).toHaveLength(2);
  });

  it("rethrows a 429 whose wait is over 30 s, or unknown", async () => {
    const long = new FakeFetch([json(429, { error: { message: "Please try again in 1m2.5s." } })]);
    await expect(groqGenerateTextResponse(groq(long), request)).rejects.toThrow("1m2.5s");
    expect(long.requests).toHaveLength(1);
    const unknown = new FakeFetch([json(429, { error: { message: "slow down" } })]);
    await expect(groqGenerateTextResponse(groq(unknown), request)).rejects.toThrow("slow down");
  });

  it("gives other failures two more attempts", async () => {
    const web = new FakeFetch([json(500, {}), json(502, {}), completion("third")]);
    await expect(groqGenerateTextResponse(groq(web), { ...request, jsonResponse: undefined })).resolves.toBe("third");
    expect(web.requests).toHaveLength(3);
  });

  it("falls back to a JSON object with the schema in the prompt when a model refuses json_schema", async () => {
    const web = new FakeFetch([
      json(400, { error: { message: "response_format json_schema is not supported by this model" } }),
      completion('{"processedTranscription":"x"}'),
    ]);
    await groqGenerateTextResponse(groq(web), request);
    expect(web.requests[0].body.response_format.type).toBe("json_schema");
    expect(web.requests[0].body.response_format.json_schema.strict).toBeUndefined();
    expect(web.requests[0].body.max_completion_tokens).toBe(2048);
    expect(web.requests[1].body.response_format).toEqual({ type: "json_object" });
    const text = web.requests[1].body.messages[1].content[0].text as string;
    expect(text.startsWith("pre-post\n\nRespond with valid JSON matching this schema: {\"type\":\"object\"")).toBe(true);
  });
});

describe("plain retries", () => {
  it("runs a failing exchange three times, 20 ms apart, and rethrows the last failure", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const pending = withRetries(async () => {
      calls++;
      throw new Error(`fail ${calls}`);
    });
    pending.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(39);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).rejects.toThrow("fail 3");
  });
});

describe("OpenRouter hedging", () => {
  it.each([
    [500, [3000, 7500]],
    [0, [2000, 5000]],
    [2000, [5000, 12500]],
  ])("%i expected characters hedge at %j", (chars, schedule) => {
    expect(openrouterHedgeScheduleMs(chars)).toEqual(schedule);
  });

  it.each([
    ["no routing", null, null],
    [
      "primary order avoided, fallbacks on",
      { order: ["parasail"], allow_fallbacks: false, data_collection: "deny" },
      { order: ["coreweave", "deepseek", "morph"], allow_fallbacks: true, data_collection: "deny", ignore: ["parasail"] },
    ],
    [
      "the user's only list stays the pool",
      { only: ["groq", "cerebras"], order: ["groq"] },
      { only: ["groq", "cerebras"], order: ["cerebras"], allow_fallbacks: true, ignore: ["groq"] },
    ],
    [
      "the user's ignore list stays ignored",
      { ignore: ["morph"], sort: "latency" },
      { ignore: ["morph"], sort: "latency", order: ["parasail", "coreweave", "deepseek"], allow_fallbacks: true },
    ],
    ["nothing left keeps the routing as stored", { only: ["groq"], order: ["groq"] }, { only: ["groq"], order: ["groq"] }],
  ])("%s", (_name, routing, expected) => {
    expect(hedgeProviderPreference(routing as never)).toEqual(expected);
  });

  function config(web: FakeFetch, hedge: (fresh: boolean) => Promise<{ status: number; body: string }>, change: Partial<OpenRouterConfig> = {}) {
    return {
      baseUrl: "http://or",
      apiKey: " ork ",
      model: "openai/gpt-oss-20b",
      providerRouting: { order: ["parasail"] },
      enableReasoning: false,
      enableStreaming: false,
      transports: fakeTransports(web, web, (_url, _headers, _body, fresh) => hedge(fresh)),
      ...change,
    } satisfies OpenRouterConfig;
  }

  it("starts hedges at the schedule and keeps the first success", async () => {
    vi.useFakeTimers();
    const web = new FakeFetch([never]);
    const hedges: { fresh: boolean; body: any }[] = [];
    let resolveSecond: (reply: { status: number; body: string }) => void = () => undefined;
    const cfg = config(web, (fresh) => {
      hedges.push({ fresh, body: null });
      if (!fresh) return new Promise(() => undefined);
      return new Promise((resolve) => (resolveSecond = resolve));
    });
    const pending = openrouterGenerateTextResponse(cfg, request);
    await vi.advanceTimersByTimeAsync(2999);
    expect(hedges).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(hedges.map((h) => h.fresh)).toEqual([false]);
    await vi.advanceTimersByTimeAsync(4500);
    expect(hedges.map((h) => h.fresh)).toEqual([false, true]);
    resolveSecond({ status: 200, body: JSON.stringify({ choices: [{ message: { content: "won" } }], provider: "Morph" }) });
    const result = await pending;
    expect(result.text).toBe("won");
    expect(result.provider).toBe("Morph");
    expect(web.requests[0].signal?.aborted).toBe(true);
    expect(web.requests[0].headers).toMatchObject({ Authorization: "Bearer ork", "X-Title": "Lorvo" });
    expect(web.requests[0].body).toMatchObject({ provider: { order: ["parasail"] }, reasoning: { enabled: false }, max_tokens: 1024 });
  });

  it("fails with the primary's error once every started attempt failed", async () => {
    const bad = () => json(401, { error: { message: "bad key" } });
    const web = new FakeFetch([bad(), bad(), bad()]);
    const cfg = config(web, () => Promise.reject(new Error("unused")), { enableReasoning: true });
    await expect(openrouterGenerateTextResponse(cfg, request)).rejects.toThrow("401 bad key");
    expect(web.requests).toHaveLength(3);
    expect(web.requests[0].body.reasoning).toBeUndefined();
  });

  it("learns that a model requires reasoning", async () => {
    const mandatory = () => json(400, { error: { message: "Reasoning is mandatory for this endpoint" } });
    const web = new FakeFetch([mandatory(), completion("a"), completion("b")]);
    const cfg = config(web, () => Promise.reject(new Error("unused")));
    await expect(openrouterGenerateTextResponse(cfg, request)).resolves.toMatchObject({ text: "a" });
    await openrouterGenerateTextResponse(cfg, request);
    expect(web.requests.map((r) => r.body.reasoning)).toEqual([{ enabled: false }, { effort: "minimal" }, { effort: "minimal" }]);
  });

  it("drops a streaming hedge once the primary sent its first chunk", async () => {
    vi.useFakeTimers();
    const web = new FakeFetch([
      () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(new TextEncoder().encode('data: {"choices":[{"delta":{"content":"par"}}]}\n\n'));
              setTimeout(() => {
                controller.enqueue(new TextEncoder().encode('data: {"choices":[{"delta":{"content":"tial"}}],"provider":"P"}\n\ndata: [DONE]\n\n'));
                controller.close();
              }, 9000);
            },
          }),
          { status: 200 },
        ),
    ]);
    const cfg = config(web, () => Promise.reject(new Error("unused")), { enableStreaming: true });
    const pending = openrouterGenerateTextResponse(cfg, request);
    await vi.advanceTimersByTimeAsync(9000);
    await expect(pending).resolves.toMatchObject({ text: "partial", provider: "P" });
    expect(web.requests).toHaveLength(1);
    expect(web.requests[0].body).toMatchObject({ stream: true, stream_options: { include_usage: true } });
  });
});

describe("Claude", () => {
  const events = (text: string) =>
    sse([
      { type: "message_start", message: { model: "claude", usage: { input_tokens: 3, cache_read_input_tokens: 2 } } },
      { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
      { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } },
      { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 4 } },
      { type: "message_stop" },
    ]);

  it("marks the cacheable parts and strips a pasted key", async () => {
    const web = new FakeFetch([events("hi")]);
    const text = await claudeGenerateTextResponse(
      { baseUrl: "http://cl", apiKey: " sk-ant\u200b\n", model: "claude-x", warm: web.fetch, cold: web.fetch },
      request,
    );
    expect(text).toBe("hi");
    expect(cleanClaudeKey(" a\u00e9b\t ")).toBe("ab");
    const sent = web.requests[0];
    expect(sent.url).toBe("http://cl/v1/messages");
    expect(sent.headers["x-api-key"]).toBe("sk-ant");
    expect(sent.body.system).toEqual([{ type: "text", text: "sys", cache_control: { type: "ephemeral" } }]);
    expect(sent.body.messages[0].content[0]).toEqual({ type: "text", text: "pre-", cache_control: { type: "ephemeral" } });
    expect(sent.body.messages[0].content[1].text.startsWith("post\n\nRespond with valid JSON")).toBe(true);
  });

  it("fires the cold transport after 5 s and takes its answer", async () => {
    vi.useFakeTimers();
    const warm = new FakeFetch([never]);
    const cold = new FakeFetch([events("cold answer")]);
    const pending = claudeHedged({ baseUrl: "http://cl", apiKey: "k", model: "m", warm: warm.fetch, cold: cold.fetch }, {});
    await vi.advanceTimersByTimeAsync(4999);
    expect(cold.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toBe("cold answer");
    expect(warm.requests[0].signal?.aborted).toBe(true);
  });

  it("throws a warm failure before 5 s at once", async () => {
    const warm = new FakeFetch([json(401, { error: { message: "invalid x-api-key" } })]);
    const cold = new FakeFetch();
    await expect(claudeHedged({ baseUrl: "http://cl", apiKey: "k", model: "m", warm: warm.fetch, cold: cold.fetch }, {})).rejects.toThrow(
      "invalid x-api-key",
    );
    expect(cold.requests).toHaveLength(0);
  });

  it("streams a chat turn with a tool call", async () => {
    const web = new FakeFetch([
      sse([
        { type: "message_start", message: { model: "claude-z", usage: { input_tokens: 5 } } },
        { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
        { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "Let me" } },
        { type: "content_block_start", index: 1, content_block: { type: "tool_use", id: "t1", name: "search" } },
        { type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: '{"q":' } },
        { type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: '"x"}' } },
        { type: "message_delta", delta: { stop_reason: "tool_use" }, usage: { output_tokens: 9 } },
      ]),
    ]);
    const out = [];
    for await (const event of claudeStreamChat(
      { baseUrl: "http://cl", apiKey: "k", model: "m", warm: web.fetch, cold: web.fetch },
      { messages: [{ role: "system", content: "be brief" }, { role: "user", content: "find x" }], tools: [{ name: "search" }], toolChoice: "required" },
    ))
      out.push(event);
    expect(out).toEqual([
      { type: "text-delta", text: "Let me" },
      { type: "tool-call", id: "t1", name: "search", arguments: '{"q":"x"}' },
      { type: "finish", finishReason: "tool-calls", usage: { promptTokens: 5, completionTokens: 9 }, modelId: "claude-z" },
    ]);
    expect(web.requests[0].body).toMatchObject({
      system: "be brief",
      max_tokens: 4096,
      tool_choice: { type: "any" },
      tools: [{ name: "search", description: "", input_schema: { type: "object", properties: {} } }],
    });
  });
});

describe("OpenAI-style chat stream", () => {
  it("merges tool-call fragments by index and maps the finish reason", async () => {
    const web = new FakeFetch([
      sse([
        { model: "gpt", choices: [{ delta: { content: "Hi" } }] },
        { choices: [{ delta: { tool_calls: [{ index: 1, id: "b", function: { name: "two", arguments: "{" } }] } }] },
        { choices: [{ delta: { tool_calls: [{ index: 0, id: "a", function: { name: "one", arguments: "{}" } }] } }] },
        { choices: [{ delta: { tool_calls: [{ index: 1, function: { arguments: "}" } }] }, finish_reason: "tool_calls" }] },
        { choices: [], usage: { prompt_tokens: 1, completion_tokens: 2 } },
        "[DONE]",
      ]),
    ]);
    const out = [];
    for await (const event of openaiCompatibleStreamChat(
      { baseUrl: "http://x/v1", apiKey: "k", model: "gpt", fetcher: web.fetch },
      { messages: [{ role: "assistant", toolCalls: [{ id: "a", name: "one", arguments: "{}" }] }, { role: "tool", toolCallId: "a", content: "r" }], toolChoice: { name: "one" } },
    ))
      out.push(event);
    expect(out).toEqual([
      { type: "text-delta", text: "Hi" },
      { type: "tool-call", id: "a", name: "one", arguments: "{}" },
      { type: "tool-call", id: "b", name: "two", arguments: "{}" },
      { type: "finish", finishReason: "tool-calls", usage: { promptTokens: 1, completionTokens: 2 }, modelId: "gpt" },
    ]);
    expect(web.requests[0].body.messages).toEqual([
      { role: "assistant", content: null, tool_calls: [{ id: "a", type: "function", function: { name: "one", arguments: "{}" } }] },
      { role: "tool", tool_call_id: "a", content: "r" },
    ]);
    expect(web.requests[0].body.tool_choice).toEqual({ type: "function", function: { name: "one" } });
  });
});

describe("Gemini chat body", () => {
  it("names a function response after the call it answers", () => {
    const body = geminiChatBody({
      messages: [
        { role: "user", content: "q" },
        { role: "assistant", toolCalls: [{ id: "c1", name: "lookup", arguments: "not json" }] },
        { role: "tool", toolCallId: "c1", content: "42" },
      ],
    });
    expect(body.contents).toEqual([
      { role: "user", parts: [{ text: "q" }] },
      { role: "model", parts: [{ functionCall: { name: "lookup", args: {} } }] },
      { role: "user", parts: [{ functionResponse: { name: "lookup", response: { result: "42" } } }] },
    ]);
  });
});
