import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import type { ApiKeyRecord, GenerateTextRequest } from "./types";
import { createLanguageModelClient, normalizeOpenAICompatibleBase, resolveAgentPrefs, resolvePostProcessingPrefs } from "./route";
import { ENDPOINTS_KEY } from "./endpoints";
import { FakeFetch, completion, fakeTransports, json } from "./fake-fetch";
import { CLEANING_REPLY_FORMAT } from "../postprocess/reply";

function key(change: Partial<ApiKeyRecord>): ApiKeyRecord {
  return {
    id: "k1",
    name: "Key",
    provider: "groq",
    keyFull: "sk-secret",
    postProcessingModel: null,
    baseUrl: null,
    includeV1Path: null,
    openRouterConfig: null,
    ...change,
  };
}

function state(record: ApiKeyRecord | null, mode = "api") {
  return {
    apiKeyById: record ? { [record.id]: record } : {},
    settings: {
      aiPostProcessing: { mode, selectedApiKeyId: record?.id ?? "missing" },
      agentMode: { mode, selectedApiKeyId: record?.id ?? "missing" },
    },
  };
}

const request: GenerateTextRequest = {
  system: "sys",
  systemCacheable: true,
  promptPrefix: "pre-",
  prompt: "post",
  jsonResponse: CLEANING_REPLY_FORMAT,
};

beforeEach(() => {
  setTransport(new FakeTransport());
  localStorage.setItem(
    ENDPOINTS_KEY,
    JSON.stringify({
      groq: "http://fake.test/groq/",
      openai: "http://fake.test/openai",
      openrouter: "http://fake.test/or",
      deepseek: "http://fake.test/ds",
      gemini: "http://fake.test/gm",
      claude: "http://fake.test/cl",
    }),
  );
});
afterEach(() => {
  setTransport(null);
  localStorage.clear();
});

describe("route resolution", () => {
  it.each([
    ["cloud mode", key({}), "cloud", { kind: "none", warnings: [] }],
    ["off", key({}), "none", { kind: "none", warnings: [] }],
    ["missing key record", null, "api", { kind: "none", warnings: ["No API key configured for API post-processing."] }],
    ["key without text", key({ keyFull: null }), "api", { kind: "none", warnings: ["No API key configured for API post-processing."] }],
    ["keyless ollama", key({ provider: "ollama", keyFull: null }), "api", { kind: "api", provider: "ollama", apiKeyValue: "" }],
    ["subscription", key({ provider: "claude-oauth", keyFull: null }), "api", { kind: "api", provider: "claude-oauth" }],
    ["record missing a provider", key({ provider: "" }), "api", { kind: "api", provider: "groq", apiKeyValue: "sk-secret" }],
  ])("%s", (_name, record, mode, expected) => {
    expect(resolvePostProcessingPrefs(state(record, mode))).toMatchObject(expected);
  });

  it("names agent mode in the agent's warning", () => {
    expect(resolveAgentPrefs(state(key({ keyFull: "" }))).warnings).toEqual(["No API key configured for API agent mode."]);
  });
});

describe("OpenAI-compatible base", () => {
  it.each([
    ["http://127.0.0.1:9000/", null, "http://127.0.0.1:9000/v1"],
    ["http://127.0.0.1:9000", false, "http://127.0.0.1:9000"],
    ["http://127.0.0.1:9000/v1/", true, "http://127.0.0.1:9000/v1"],
    ["http://127.0.0.1:9000/v1", false, "http://127.0.0.1:9000/v1"],
    ["  ", null, "http://127.0.0.1:8080/v1"],
    [null, null, "http://127.0.0.1:8080/v1"],
  ])("%j with includeV1Path %j", (base, include, expected) => {
    expect(normalizeOpenAICompatibleBase(base, include)).toBe(expected);
  });
});

describe("provider choice and default models", () => {
  it.each([
    ["groq", "http://fake.test/groq/openai/v1/chat/completions", "meta-llama/llama-4-scout-17b-16e-instruct", "API • Groq"],
    ["deepgram", "http://fake.test/groq/openai/v1/chat/completions", "meta-llama/llama-4-scout-17b-16e-instruct", "API • Groq"],
    ["openai", "http://fake.test/openai/v1/chat/completions", "gpt-4o-mini", "API • OpenAI"],
    ["deepseek", "http://fake.test/ds/chat/completions", "deepseek-chat", "API • DeepSeek"],
  ])("%s goes to %s with %s", async (provider, url, model, device) => {
    const web = new FakeFetch([completion('{"processedTranscription":"ok"}')]);
    const record = key({ provider });
    const { client, warnings, apiKeyId } = createLanguageModelClient(
      resolvePostProcessingPrefs(state(record)),
      { k1: record },
      fakeTransports(web),
    );
    expect(warnings).toEqual([]);
    expect(apiKeyId).toBe("k1");
    const result = await client!.generateText(request);
    expect(web.requests[0].url).toBe(url);
    expect(web.requests[0].body.model).toBe(model);
    expect(web.requests[0].headers.Authorization).toBe("Bearer sk-secret");
    expect(result.metadata).toEqual({ postProcessingMode: "api", inferenceDevice: device });
  });

  it("uses the key's own model", async () => {
    const web = new FakeFetch([completion("x")]);
    const record = key({ provider: "openai", postProcessingModel: " gpt-5.2 " });
    const { client } = createLanguageModelClient(resolvePostProcessingPrefs(state(record)), { k1: record }, fakeTransports(web));
    await client!.generateText(request);
    expect(web.requests[0].body.model).toBe("gpt-5.2");
  });

  it("gives no Ollama client without a model, and sends the key 'ollama' without key text", async () => {
    const noModel = key({ provider: "ollama", keyFull: null });
    const none = createLanguageModelClient(resolvePostProcessingPrefs(state(noModel)), { k1: noModel });
    expect(none).toEqual({ client: null, apiKeyId: "k1", warnings: ["No model configured for Ollama post-processing."] });

    const native = new FakeFetch([completion("x")]);
    const web = new FakeFetch();
    const withModel = key({ provider: "ollama", keyFull: null, postProcessingModel: "llama3", baseUrl: "http://127.0.0.1:1234/" });
    const { client } = createLanguageModelClient(resolvePostProcessingPrefs(state(withModel)), { k1: withModel }, fakeTransports(web, native));
    await client!.generateText(request);
    expect(web.requests).toHaveLength(0);
    expect(native.requests[0].url).toBe("http://127.0.0.1:1234/v1/chat/completions");
    expect(native.requests[0].headers.Authorization).toBe("Bearer ollama");
  });

  it("serves an OpenAI-compatible key without a base at the 8080 default through the native bridge", async () => {
    const native = new FakeFetch([completion("x")]);
    const record = key({ provider: "openai-compatible", keyFull: "", postProcessingModel: "m" });
    const { client } = createLanguageModelClient(resolvePostProcessingPrefs(state(record)), { k1: record }, fakeTransports(new FakeFetch(), native));
    await client!.generateText(request);
    expect(native.requests[0].url).toBe("http://127.0.0.1:8080/v1/chat/completions");
    expect(native.requests[0].headers.Authorization).toBeUndefined();
  });

  it("makes an Azure client without an endpoint that fails before sending", async () => {
    const web = new FakeFetch();
    const record = key({ provider: "azure" });
    const { client, warnings } = createLanguageModelClient(resolvePostProcessingPrefs(state(record)), { k1: record }, fakeTransports(web));
    expect(warnings).toEqual(["No endpoint configured for Azure OpenAI."]);
    await expect(client!.generateText(request)).rejects.toThrow();
    expect(web.requests).toHaveLength(0);
  });

  it("sends Azure requests to the deployment with the api-key header", async () => {
    const web = new FakeFetch([completion("ok")]);
    const record = key({ provider: "azure", baseUrl: "https://res.example/", keyFull: " az-key " });
    const { client } = createLanguageModelClient(resolvePostProcessingPrefs(state(record)), { k1: record }, fakeTransports(web));
    await client!.generateText(request);
    expect(web.requests[0].url).toBe("https://res.example/openai/deployments/gpt-4o-mini/chat/completions?api-version=2024-10-21");
    expect(web.requests[0].headers["api-key"]).toBe("az-key");
    expect(web.requests[0].body.response_format.json_schema.strict).toBe(true);
  });

  it("relays the subscription route through the native command", async () => {
    const calls: Record<string, unknown>[] = [];
    const record = key({ provider: "claude-oauth", keyFull: "__snhtnq_mihum__" });
    const invoke = async (_command: string, args: Record<string, unknown>) => {
      calls.push(args);
      return JSON.stringify({ content: [{ type: "text", text: "hello" }] });
    };
    const { client } = createLanguageModelClient(
      resolvePostProcessingPrefs(state(record)),
      { k1: record },
      fakeTransports(new FakeFetch(), new FakeFetch(), undefined, invoke),
    );
    const result = await client!.generateText(request);
    expect(result.text).toBe("hello");
    expect(result.metadata.inferenceDevice).toBe("API • Claude (Subscription)");
    expect(calls[0]).toMatchObject({ args: { model: "claude-sonnet-4-20250514", maxTokens: 1024, system: "sys" } });
  });

  it("sends Gemini's key in a header, never in the URL, with upper-case schema types", async () => {
    const web = new FakeFetch([json(200, { candidates: [{ content: { parts: [{ text: "hi" }] } }] })]);
    const record = key({ provider: "gemini" });
    const { client } = createLanguageModelClient(resolvePostProcessingPrefs(state(record)), { k1: record }, fakeTransports(web));
    await client!.generateText(request);
    expect(web.requests[0].url).toBe("http://fake.test/gm/v1beta/models/gemini-2.5-flash:generateContent");
    expect(web.requests[0].url).not.toContain("sk-secret");
    expect(web.requests[0].headers["x-goog-api-key"]).toBe("sk-secret");
    expect(web.requests[0].body.contents[0].parts[0].text).toBe("sys\n\npre-post");
    expect(web.requests[0].body.generationConfig.responseSchema.properties.processedTranscription.type).toBe("STRING");
  });
});
