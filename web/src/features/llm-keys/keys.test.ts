import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { apiKeyRecord, withFakeTransport } from "../../test/harness";
import type { ApiKey } from "../../data/api-key-repo";
import { createAppStore } from "../../state/store";
import { FakeFetch, completion, fakeTransports, json } from "../llm/fake-fetch";
import { ENDPOINTS_KEY, apiBase, setNativeApiBases } from "../llm/endpoints";
import { LlmRequestError } from "../llm/http";
import {
  createRequest,
  deleteKey,
  emptyKeyForm,
  formOf,
  formProblem,
  keyToSelect,
  newKeyId,
  postProcessingKeys,
  updateRequest,
  type KeyForm,
} from "./keys";
import { TEST_TEXT, fetchOllamaModels, fetchOpenAICompatibleModels, modelsForProvider, testApiKeyConnection } from "./connection";
import { pollModelList, type ModelListState } from "./polling";
import { testOutcomeNotice } from "./notices";

const apiKey = apiKeyRecord;

let transport: FakeTransport;
withFakeTransport((fresh) => (transport = fresh));
beforeEach(() => {
  localStorage.setItem(ENDPOINTS_KEY, JSON.stringify({ groq: "http://f/groq", openrouter: "http://f/or", claude: "http://f/cl" }));
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

function listState(keys: ApiKey[], selected: string | null) {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    for (const key of keys) d.apiKeyById[key.id] = key;
    d.settings.apiKeys = keys.map((key) => key.id);
    d.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: selected };
  });
  return store;
}

describe("post-processing key list", () => {
  const keys = [
    apiKey("dg", "deepgram"),
    apiKey("az-no-endpoint", "azure"),
    apiKey("az", "azure", { baseUrl: "https://r.example" }),
    apiKey("or", "openrouter"),
  ];

  it("leaves out speech-only keys and Azure keys without an endpoint", () => {
    expect(postProcessingKeys(listState(keys, null).getState()).map((key) => key.id)).toEqual(["az", "or"]);
  });

  it.each([
    [null, "az"],
    ["dg", "az"],
    ["or", null],
  ])("with %j selected, selects %j", (selected, expected) => {
    expect(keyToSelect(listState(keys, selected).getState())).toBe(expected);
  });

  it("selects nothing when nothing is listed", () => {
    expect(keyToSelect(listState([apiKey("dg", "deepgram")], null).getState())).toBeNull();
  });
});

describe("key form", () => {
  const form = (change: Partial<KeyForm>): KeyForm => ({ ...emptyKeyForm(), name: "My key", ...change });

  it.each([
    ["no name", form({ name: " " }), false, "name"],
    ["keyed provider without key", form({ provider: "openai" }), false, "key"],
    ["edit keeps the stored key", form({ provider: "openai" }), true, null],
    ["azure without endpoint", form({ provider: "azure", key: "k" }), false, "endpoint"],
    ["server without key", form({ provider: "ollama" }), false, null],
    ["subscription without key", form({ provider: "claude-oauth" }), false, null],
  ])("%s", (_name, value, editing, problem) => {
    expect(formProblem(value, editing)).toBe(problem);
  });

  // The same provider id is a Speech resource's key when added for speech
  // to text: it names a region, never an Azure OpenAI endpoint.
  it.each([
    ["without region", form({ provider: "azure", key: "k" }), "region"],
    ["blank region", form({ provider: "azure", key: "k", azureRegion: "  " }), "region"],
    ["with region, no endpoint", form({ provider: "azure", key: "k", azureRegion: "westeurope" }), null],
  ])("an Azure speech key %s", (_name, value, problem) => {
    expect(formProblem(value, false, "transcription")).toBe(problem);
  });

  it("an Azure speech key stores its trimmed region and no endpoint, and an edit changes the region", () => {
    const speech = form({ provider: "azure", key: " k ", azureRegion: " westeurope " });
    expect(createRequest(speech, "id-1", "transcription")).toMatchObject({ key: "k", azureRegion: "westeurope", baseUrl: null });
    expect(createRequest(form({ provider: "azure", key: "k", baseUrl: "https://r" }), "id-2")).toMatchObject({ azureRegion: null });
    expect(updateRequest("k1", { ...speech, key: "" }, "transcription")).toEqual({ id: "k1", name: "My key", azureRegion: "westeurope" });
    expect(formOf({ ...apiKey("a1", "azure"), azureRegion: "uksouth" }).azureRegion).toBe("uksouth");
  });

  it.each([
    ["ollama keeps its own default", form({ provider: "ollama" }), { baseUrl: "http://127.0.0.1:11434", includeV1Path: null, key: "" }],
    [
      "an OpenAI-compatible key keeps the 8080 default",
      form({ provider: "openai-compatible", includeV1Path: false }),
      { baseUrl: "http://127.0.0.1:8080", includeV1Path: false },
    ],
    ["a typed base is trimmed", form({ provider: "openai-compatible", baseUrl: " http://h:1/ " }), { baseUrl: "http://h:1/" }],
    ["the subscription stores its marker", form({ provider: "claude-oauth", key: "ignored" }), { key: "__snhtnq_mihum__", baseUrl: null }],
    ["azure stores its endpoint", form({ provider: "azure", key: " k ", baseUrl: "https://r" }), { key: "k", baseUrl: "https://r" }],
  ])("%s", (_name, value, expected) => {
    expect(createRequest(value, "id-1")).toMatchObject({ id: "id-1", name: "My key", ...expected });
  });

  it("an edit with an empty key field keeps the stored key", () => {
    expect(updateRequest("k1", form({ provider: "openai" }))).toEqual({ id: "k1", name: "My key" });
    expect(updateRequest("k1", form({ provider: "openai", key: " new " }))).toEqual({ id: "k1", name: "My key", key: "new" });
  });

  it("makes ids from the time and up to 8 base-36 characters", () => {
    expect(newKeyId(1700000000000, () => 0.5)).toBe("1700000000000-i");
    expect(newKeyId()).toMatch(/^\d+-[0-9a-z]{1,8}$/);
  });
});

describe("connection test", () => {
  const key = (provider: string, change: Partial<ApiKey> = {}) => apiKey("k", provider, change);

  it.each([
    ["ollama reachable", () => new Response("Ollama is running"), true],
    ["ollama refuses the key", () => new Response("", { status: 401 }), "Ollama authentication failed. Check your API key. Code: 401"],
    ["ollama error", () => new Response("", { status: 500 }), "Ollama returned an error (status 500). Check your configuration."],
  ])("%s", async (_name, reply, expected) => {
    const native = new FakeFetch([reply]);
    const outcome = testApiKeyConnection(key("ollama", { keyFull: null }), "post-processing", fakeTransports(new FakeFetch(), native));
    if (expected === true) await expect(outcome).resolves.toBe(true);
    else await expect(outcome).rejects.toThrow(expected as string);
    expect(native.requests[0].url).toBe("http://127.0.0.1:11434");
    expect(native.requests[0].headers.Authorization).toBeUndefined();
  });

  it("names the address when Ollama cannot be reached", async () => {
    const native = new FakeFetch([() => Promise.reject(new Error("connection refused"))]);
    await expect(
      testApiKeyConnection(key("ollama", { baseUrl: "http://127.0.0.1:1" }), "post-processing", fakeTransports(new FakeFetch(), native)),
    ).rejects.toThrow("Unable to connect to Ollama at http://127.0.0.1:1. Make sure Ollama is running. connection refused");
  });

  it.each([
    [" http://127.0.0.1:9000/ ", null, "http://127.0.0.1:9000/v1/models"],
    ["http://127.0.0.1:9000", false, "http://127.0.0.1:9000/models"],
    ["", null, "http://127.0.0.1:8080/v1/models"],
  ])("an OpenAI-compatible test at %j lists models where requests go", async (baseUrl, includeV1Path, url) => {
    const native = new FakeFetch([json(200, { data: [] })]);
    await testApiKeyConnection(key("openai-compatible", { baseUrl, includeV1Path, keyFull: null }), "post-processing", fakeTransports(new FakeFetch(), native));
    expect(native.requests[0].url).toBe(url);
    expect(native.requests[0].headers.Authorization).toBe("Bearer dummy");
  });

  it.each([
    ["hello in the reply", completion("Hello."), true],
    ["another reply", completion("Goodbye"), false],
    ["no choices", json(200, { choices: [] }), "No response from Groq"],
    ["empty content", completion(""), "Response content is empty"],
    ["refused key", json(401, { error: { message: "Invalid API Key" } }), "401 Invalid API Key"],
  ])("groq: %s", async (_name, reply, expected) => {
    const web = new FakeFetch([reply]);
    const outcome = testApiKeyConnection(key("groq"), "post-processing", fakeTransports(web));
    if (typeof expected === "boolean") await expect(outcome).resolves.toBe(expected);
    else await expect(outcome).rejects.toThrow(expected);
    expect(web.requests[0].url).toBe("http://f/groq/openai/v1/chat/completions");
    expect(web.requests[0].body).toMatchObject({
      model: "meta-llama/llama-4-scout-17b-16e-instruct",
      temperature: 0,
      max_completion_tokens: 32,
      messages: [{ role: "user", content: TEST_TEXT }],
    });
  });

  it("answers false for an empty OpenRouter reply", async () => {
    const web = new FakeFetch([completion("")]);
    await expect(testApiKeyConnection(key("openrouter"), "post-processing", fakeTransports(web))).resolves.toBe(false);
    expect(web.requests[0].body).toMatchObject({ model: "openai/gpt-4o-mini", max_tokens: 32 });
  });

  it("tests the subscription through the native relay", async () => {
    const calls: unknown[] = [];
    const invoke = async (_c: string, args: Record<string, unknown>) => (calls.push(args), JSON.stringify({ content: [{ type: "text", text: "HELLO" }] }));
    await expect(
      testApiKeyConnection(key("claude-oauth", { keyFull: null }), "post-processing", fakeTransports(new FakeFetch(), new FakeFetch(), undefined, invoke)),
    ).resolves.toBe(true);
    expect(calls[0]).toEqual({ args: { model: "claude-haiku-4-5-20251001", maxTokens: 32, system: null, messages: [{ role: "user", content: TEST_TEXT }] } });
  });

  it.each([
    ["a keyed provider without key text", key("openai", { keyFull: null }), "post-processing", "The stored API key value is unavailable."],
    ["azure without endpoint", key("azure"), "post-processing", "Azure OpenAI endpoint is required."],
    ["an azure speech key without key text", key("azure", { keyFull: null, azureRegion: "westeurope" }), "transcription", "The stored API key value is unavailable."],
    ["a speech-only provider", key("aldea"), "post-processing", "Testing is not available for this provider."],
  ])("fails for %s", async (_name, value, context, message) => {
    await expect(testApiKeyConnection(value, context as "post-processing", fakeTransports(new FakeFetch()))).rejects.toThrow(message);
  });

  it.each([
    [true, undefined, { text: "Integration successful", mode: "success" }],
    [false, undefined, { text: "Integration failed. Provide a valid API key.", mode: "error" }],
    [
      { error: new LlmRequestError("401 nope", 401) },
      undefined,
      { text: "The service did not accept this API key. Check that it was copied in full and is still active.", mode: "error", detail: "401 nope" },
    ],
    [
      { error: new TypeError("Load failed") },
      "https://api.groq.com/openai/v1",
      {
        text: "Lorvo could not reach api.groq.com. Check your internet connection and the service address, then try again.",
        mode: "error",
        detail: "Load failed",
      },
    ],
    [
      { error: "[STT-22] Rate limited (after auto-retry)" },
      undefined,
      { text: "The service is limiting requests right now. Wait a minute, then try again.", mode: "error", detail: "[STT-22] Rate limited (after auto-retry)" },
    ],
    [
      { error: {} },
      undefined,
      { text: "Something went wrong. Try again; if it keeps happening, the log (Settings › Diagnostics) says what failed.", mode: "error", detail: "{}" },
    ],
  ])("words %j as a sentence with its cause as detail", (outcome, url, notice) => {
    expect(testOutcomeNotice(outcome as never, url)).toEqual(notice);
  });
});

describe("model lists", () => {
  it.each([
    ["groq", "post-processing", "meta-llama/llama-4-scout-17b-16e-instruct", 4],
    ["openai", "post-processing", "gpt-4o", 7],
    ["claude-oauth", "post-processing", "claude-opus-4-5-20251101", 20],
    ["azure", "post-processing", "gpt-5-mini", 6],
    ["ollama", "post-processing", undefined, 0],
    ["groq", "transcription", undefined, 0],
  ])("%s in %s", (provider, context, first, count) => {
    const models = modelsForProvider(provider, context as "post-processing");
    expect(models[0]).toBe(first);
    expect(models).toHaveLength(count);
  });

  it("reads Ollama's tags on the base's origin and an OpenAI-compatible list at the request base", async () => {
    const native = new FakeFetch([
      new Response("Ollama is running"),
      json(200, { models: [{ name: " llama3 " }, { name: "" }, { name: "qwen" }] }),
      json(200, { data: [{ id: "m1" }, { id: " " }] }),
    ]);
    const transports = fakeTransports(new FakeFetch(), native);
    expect(await fetchOllamaModels({ baseUrl: "http://127.0.0.1:11434/sub", keyFull: "k" }, transports)).toEqual(["llama3", "qwen"]);
    expect(native.requests[1].url).toBe("http://127.0.0.1:11434/api/tags");
    expect(native.requests[1].headers.Authorization).toBe("Bearer k");
    expect(await fetchOpenAICompatibleModels({ baseUrl: "http://h:9", keyFull: null, includeV1Path: null }, transports)).toEqual(["m1"]);
    expect(native.requests[2].url).toBe("http://h:9/v1/models");
  });

  it("polls every 3 s and skips a tick while a read is running", async () => {
    vi.useFakeTimers();
    const states: ModelListState[] = [];
    let reads = 0;
    let finish: (models: string[]) => void = () => undefined;
    const stop = pollModelList(
      () => (reads++, new Promise<string[]>((resolve) => (finish = resolve))),
      (state) => states.push(state),
    );
    await vi.advanceTimersByTimeAsync(6000);
    expect(reads).toBe(1);
    finish(["a"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(reads).toBe(2);
    stop();
    finish(["b"]);
    await vi.advanceTimersByTimeAsync(9000);
    expect(reads).toBe(2);
    expect(states).toEqual([{ status: "checking" }, { status: "ready", models: ["a"] }]);
  });
});

describe("deleting a key", () => {
  it("resets the post-processing route when it used the key", async () => {
    const store = listState([apiKey("a", "groq"), apiKey("b", "openai")], "a");
    transport.replies.set("api_key_delete", () => null);
    transport.replies.set("user_preferences_get", () => null);
    transport.replies.set("user_preferences_set", (args: { preferences: Record<string, unknown> }) => args.preferences);
    expect(await deleteKey(store, "a")).toBe(true);
    const state = store.getState();
    expect(state.settings.apiKeys).toEqual(["b"]);
    expect(state.settings.aiPostProcessing).toEqual({ mode: "none", selectedApiKeyId: null });
    expect(transport.callsTo("user_preferences_set")[0].preferences).toMatchObject({
      postProcessingMode: "none",
      postProcessingApiKeyId: null,
    });
    expect(state.snackbarMessage).toBe("API key deleted");
  });
});

describe("route setters", () => {
  it("put the slice back when the preferences cannot be saved", async () => {
    const store = listState([apiKey("a", "groq")], null);
    store.setState((d) => void (d.settings.aiPostProcessing = { mode: "none", selectedApiKeyId: null }));
    transport.replies.set("user_preferences_get", () => null);
    transport.replies.set("user_preferences_set", () => {
      throw "database is locked";
    });
    const { setPostProcessingMode } = await import("./keys");
    expect(await setPostProcessingMode(store, "api")).toBe(false);
    expect(store.getState().settings.aiPostProcessing.mode).toBe("none");
    expect(store.getState().snackbarMessage).toBe("Failed to save AI preferences. Please try again.");
  });
});

describe("adding a key", () => {
  const form = (provider: string, name: string): KeyForm => ({ ...emptyKeyForm(), provider, name, key: "sk-new" });
  // The stored preferences hold what the store shows, as after a start.
  function answerSaves(store: ReturnType<typeof listState>, prefs: Record<string, unknown>) {
    transport.replies.set("api_key_create", (args: { apiKey: { id: string; name: string; provider: string } }) => ({
      ...apiKey(args.apiKey.id, args.apiKey.provider, { name: args.apiKey.name }),
      createdAt: 1,
    }));
    transport.replies.set("user_preferences_get", () => prefs);
    transport.replies.set("user_preferences_set", (args: { preferences: Record<string, unknown> }) => args.preferences);
    return store;
  }

  it.each([
    // purpose, keys before, post-processing key before, speech key before, then the choices after and the notice
    ["transcription", ["a"], "a", null, { post: "a", speech: "new" }, "“New” is added and chosen for speech to text."],
    ["post-processing", ["a"], "a", "a", { post: "a", speech: "a" }, "“New” is added. Rewriting keeps using “Key a”; choose the new key in the list to switch."],
    ["post-processing", [], null, null, { post: "new", speech: null }, "“New” is added and chosen for rewriting."],
    ["post-processing", ["a"], "gone", null, { post: "new", speech: null }, "“New” is added and chosen for rewriting."],
  ] as const)("for %s with keys %j chooses it only where nothing usable was chosen", async (purpose, ids, post, speech, after, notice) => {
    const prefs = { postProcessingMode: "api", postProcessingApiKeyId: post, transcriptionMode: "api", transcriptionApiKeyId: speech };
    const store = answerSaves(listState(ids.map((id) => apiKey(id, "groq", { name: `Key ${id}` })), post), prefs);
    store.setState((d) => void (d.settings.aiTranscription.selectedApiKeyId = speech));
    const { saveNewKey } = await import("./keys");
    vi.spyOn(Date, "now").mockReturnValue(1);
    const saved = await saveNewKey(store, form("groq", "New"), purpose);
    const state = store.getState();
    const name = (id: string | null) => (id === saved.id ? "new" : id);
    expect({ post: name(state.settings.aiPostProcessing.selectedApiKeyId), speech: name(state.settings.aiTranscription.selectedApiKeyId) }).toEqual(after);
    expect(state.snackbarMessage).toBe(notice);
  });

  it("offers speech providers in the speech dialog and language-model providers in the other", async () => {
    const { formProviders, providerLabel } = await import("./keys");
    expect(formProviders("transcription").map((p) => p.id)).toContain("deepgram");
    expect(formProviders("transcription").map((p) => p.id)).toContain("azure");
    expect(formProviders("post-processing").map((p) => p.id)).not.toContain("deepgram");
    expect(["openai-compatible", "claude-oauth", "assemblyai", "mystery"].map(providerLabel)).toEqual([
      "OpenAI Compatible",
      "Claude (Subscription)",
      "AssemblyAI",
      "mystery",
    ]);
  });
});

describe("where a key is tested", () => {
  afterEach(() => setNativeApiBases({}));

  it("tests a speech key through the native model list, at the speech service's own address", async () => {
    const web = new FakeFetch();
    const transports = fakeTransports(web);
    const asked: unknown[] = [];
    transports.invoke = (async (command: string, args: unknown) => {
      asked.push([command, args]);
      return [" whisper-large-v3 ", ""];
    }) as typeof transports.invoke;
    await expect(testApiKeyConnection(apiKey("k", "groq"), "transcription", transports)).resolves.toBe(true);
    expect(asked).toEqual([["fetch_groq_models", { apiKey: "secret" }]]);
    expect(web.requests).toEqual([]);
  });

  it("sends page requests to the native address unless the page names its own", () => {
    setNativeApiBases({ groq: "http://127.0.0.1:9/", claude: 7 });
    expect(apiBase("groq")).toBe("http://f/groq");
    localStorage.clear();
    expect(apiBase("groq")).toBe("http://127.0.0.1:9");
    expect(apiBase("claude")).toBe("https://api.anthropic.com");
  });
});
