import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { createAppStore, type AppStore } from "../../state/store";
import { AgentApiRouter, type AgentApiRequestPayload } from "./router";
import { startAgentApi } from "./start";

type Row = Record<string, unknown>;

// The native key table and preferences row behind the fake commands.
let transport: FakeTransport;
let rows: Row[];
let prefs: Row | null;
let store: AppStore;
let router: AgentApiRouter;

withFakeTransport((fresh) => (transport = fresh));

beforeEach(() => {
  rows = [
    { id: "old", name: "Old", provider: "openai", createdAt: 1000, keySuffix: "1111", keyFull: "sk-old-1111" },
    {
      id: "gq",
      name: "Groq key",
      provider: "groq",
      createdAt: 2000,
      keySuffix: "2222",
      keyFull: "gsk-secret-2222",
      transcriptionModel: "whisper-large-v3",
    },
  ];
  prefs = null;
  transport.replies.set("api_key_list", () => rows);
  transport.replies.set("api_key_create", ({ apiKey }) => {
    const { key, ...rest } = apiKey;
    const row = { ...rest, createdAt: Date.now(), keySuffix: String(key).slice(-4), keyFull: key };
    rows.push(row);
    return row;
  });
  transport.replies.set("api_key_update", ({ request }) => {
    const row = rows.find((r) => r.id === request.id);
    if (!row) throw "API key not found";
    const { key, ...rest } = request;
    Object.assign(row, rest, key === undefined ? {} : { keyFull: key, keySuffix: String(key).slice(-4) });
    return row;
  });
  transport.replies.set("user_preferences_get", () => prefs);
  transport.replies.set("user_preferences_set", ({ preferences }) => (prefs = preferences));
  transport.replies.set("agent_api_respond", () => null);
  store = createAppStore({ persists: false });
  router = new AgentApiRouter(store);
});

let nextId = 0;
async function send(method: string, path: string, body: unknown = "") {
  const id = `req${++nextId}`;
  const text = typeof body === "string" ? body : JSON.stringify(body);
  await router.handle({ id, method, path, body: text });
  const answers = transport.callsTo("agent_api_respond").filter((a) => a.id === id);
  expect(answers).toHaveLength(1);
  return { status: answers[0].status as number, text: answers[0].body as string, body: JSON.parse(answers[0].body) };
}

const writes = () =>
  ["api_key_create", "api_key_update", "user_preferences_set"].flatMap((c) => transport.callsTo(c).map(() => c));
const logLines = () => transport.callsTo("plugin:log|log").map((a) => a.message as string);

describe("routes", () => {
  it("GET /v1/state answers the state document with the keys newest first and no key text", async () => {
    const reply = await send("GET", "/v1/state");
    expect(reply.status).toBe(200);
    expect(reply.body).toEqual({
      transcription: { mode: "local", apiKeyId: null, device: "cpu", modelSize: "tiny" },
      postProcessing: { mode: "none", apiKeyId: null },
      apiKeys: [
        {
          id: "gq",
          name: "Groq key",
          provider: "groq",
          keySuffix: "2222",
          transcriptionModel: "whisper-large-v3",
          postProcessingModel: null,
          baseUrl: null,
        },
        expect.objectContaining({ id: "old" }),
      ],
    });
    expect(reply.text).not.toContain("secret");
    expect(reply.text).not.toContain("sk-old");
  });

  it("keeps the members of the state document in their fixed order", async () => {
    const { text } = await send("GET", "/v1/state");
    const doc = JSON.parse(text);
    expect(Object.keys(doc)).toEqual(["transcription", "postProcessing", "apiKeys"]);
    expect(Object.keys(doc.transcription)).toEqual(["mode", "apiKeyId", "device", "modelSize"]);
    expect(Object.keys(doc.postProcessing)).toEqual(["mode", "apiKeyId"]);
    expect(Object.keys(doc.apiKeys[0])).toEqual([
      "id",
      "name",
      "provider",
      "keySuffix",
      "transcriptionModel",
      "postProcessingModel",
      "baseUrl",
    ]);
  });

  it("POST /v1/api-keys stores the key first in the list, with an id of the time and base-36 characters", async () => {
    const before = Date.now();
    const reply = await send("POST", "/v1/api-keys", { provider: "openai-compatible", name: " Local ", key: " k-9876 \n" });
    const after = Date.now();
    expect(reply.status).toBe(201);
    const [created] = transport.callsTo("api_key_create").map((a) => a.apiKey);
    expect(created).toMatchObject({ name: "Local", provider: "openai-compatible", key: "k-9876", baseUrl: null });
    const match = /^(\d+)-([0-9a-z]{1,8})$/.exec(created.id);
    expect(match).not.toBeNull();
    expect(Number(match![1])).toBeGreaterThanOrEqual(before);
    expect(Number(match![1])).toBeLessThanOrEqual(after);
    expect(reply.body.apiKeys[0]).toMatchObject({ id: created.id, name: "Local", keySuffix: "9876", baseUrl: null });
    expect(store.getState().settings.apiKeys[0]).toBe(created.id);
    expect(store.getState().apiKeyById[created.id].keyFull).toBe("k-9876");
    expect(transport.callsTo("api_key_update")).toHaveLength(0);
    // Adding a key through the agent API selects it for nothing.
    expect(store.getState().settings.aiPostProcessing.selectedApiKeyId).toBeNull();
    expect(reply.text).not.toContain("k-9876");
  });

  it("POST /v1/api-keys with a model then updates the new key with both model members", async () => {
    const reply = await send("POST", "/v1/api-keys", {
      provider: "groq",
      name: "G",
      key: "gsk-1",
      postProcessingModel: "openai/gpt-oss-20b",
    });
    expect(reply.status).toBe(201);
    const id = transport.callsTo("api_key_create")[0].apiKey.id;
    expect(transport.callsTo("api_key_update")).toEqual([{ request: { id, postProcessingModel: "openai/gpt-oss-20b" } }]);
    expect(reply.body.apiKeys[0]).toMatchObject({ id, postProcessingModel: "openai/gpt-oss-20b", transcriptionModel: null });
  });

  it("PATCH /v1/api-keys/{id} URL-decodes the id and sends only the given members", async () => {
    rows.push({ id: "a b", name: "Spaced", provider: "deepseek", createdAt: 3000, keySuffix: "3333", keyFull: "x" });
    const reply = await send("PATCH", "/v1/api-keys/a%20b", { name: "Renamed", transcriptionModel: null });
    expect(reply.status).toBe(200);
    expect(transport.callsTo("api_key_update")).toEqual([{ request: { id: "a b", name: "Renamed" } }]);
    expect(store.getState().apiKeyById["a b"].name).toBe("Renamed");
    expect(reply.body.apiKeys.find((k: Row) => k.id === "a b").name).toBe("Renamed");
  });

  it("PUT /v1/transcription selects the key, normalises device and model and saves the mode", async () => {
    const reply = await send("PUT", "/v1/transcription", { mode: "api", apiKeyId: "gq", device: " GPU-1 ", modelSize: "large-v3" });
    expect(reply.status).toBe(200);
    expect(reply.body.transcription).toEqual({ mode: "api", apiKeyId: "gq", device: "gpu:1", modelSize: "large" });
    expect(store.getState().settings.aiTranscription).toMatchObject({ mode: "api", selectedApiKeyId: "gq", gpuEnumerationEnabled: true });
    expect(prefs).toMatchObject({
      transcriptionMode: "api",
      transcriptionApiKeyId: "gq",
      transcriptionDevice: "gpu:1",
      transcriptionModelSize: "large",
      gpuEnumerationEnabled: true,
    });
  });

  it("PUT /v1/transcription in another mode reads the key id without applying it", async () => {
    const reply = await send("PUT", "/v1/transcription", { mode: "local", apiKeyId: "nowhere" });
    expect(reply.status).toBe(200);
    expect(reply.body.transcription).toMatchObject({ mode: "local", apiKeyId: null });
  });

  it("PUT /v1/post-processing selects the key and the mode", async () => {
    const reply = await send("PUT", "/v1/post-processing", { mode: "api", apiKeyId: "gq" });
    expect(reply.status).toBe(200);
    expect(reply.body.postProcessing).toEqual({ mode: "api", apiKeyId: "gq" });
    expect(prefs).toMatchObject({ postProcessingMode: "api", postProcessingApiKeyId: "gq" });
  });

  it("logs one line per request with control characters escaped and never a key", async () => {
    await send("GET", "/v1/state");
    await send("POST", "/v1/api-keys", { provider: "groq", name: "n", key: "gsk-topsecret" });
    await send("GET", "/v1/x\u001b[2Jforged");
    const lines = logLines();
    expect(lines).toContain("[agent-api] GET /v1/state -> 200");
    expect(lines).toContain("[agent-api] POST /v1/api-keys -> 201");
    expect(lines).toContain("[agent-api] GET /v1/x\\u001b[2Jforged -> 404");
    expect(lines.join("\n")).not.toContain("topsecret");
  });
});

describe("refusals", () => {
  const ALL_PROVIDERS =
    "groq, openai, aldea, assemblyai, elevenlabs, deepgram, openrouter, ollama, openai-compatible, azure, deepseek, gemini, claude, claude-oauth, speaches";

  it.each<[string, string, string, unknown, number, string]>([
    ["a query after the path", "GET", "/v1/state?x=1", "", 404, "no route GET /v1/state?x=1"],
    ["a lower-case method", "get", "/v1/state", "", 404, "no route get /v1/state"],
    ["a key path without id", "PATCH", "/v1/api-keys/", "", 404, "no route PATCH /v1/api-keys/"],
    ["a key path of two segments", "PATCH", "/v1/api-keys/gq/x", "", 404, "no route PATCH /v1/api-keys/gq/x"],
    ["a JSON array body", "GET", "/v1/state", "[1]", 400, "body must be a JSON object"],
    ["a null body", "GET", "/v1/state", "null", 400, "body must be a JSON object"],
    ["a scalar body", "PUT", "/v1/transcription", "42", 400, "body must be a JSON object"],
    ["text that is no JSON", "PUT", "/v1/transcription", "{mode:", 400, "body must be a JSON object"],
    ["a key without key text", "POST", "/v1/api-keys", { provider: "groq", name: "n" }, 400, "key is required"],
    ["a key of blanks", "POST", "/v1/api-keys", { provider: "groq", name: "n", key: "  " }, 400, "key is required"],
    ["a key without provider", "POST", "/v1/api-keys", { name: "n", key: "k" }, 400, "provider is required"],
    ["an unknown provider", "POST", "/v1/api-keys", { provider: "mistral", name: "n", key: "k" }, 400, `provider must be one of ${ALL_PROVIDERS}`],
    ["a key without name", "POST", "/v1/api-keys", { provider: "groq", name: "", key: "k" }, 400, "name is required"],
    ["a name that is no string", "POST", "/v1/api-keys", { provider: "groq", name: 5, key: "k" }, 400, "name must be a string"],
    ["a base URL of another scheme", "POST", "/v1/api-keys", { provider: "ollama", name: "n", key: "k", baseUrl: "file:///etc" }, 400, "baseUrl must be an http or https URL"],
    ["a model that is no string", "POST", "/v1/api-keys", { provider: "groq", name: "n", key: "k", transcriptionModel: 3 }, 400, "transcriptionModel must be a string"],
    ["a patch of an unknown key", "PATCH", "/v1/api-keys/nope", { name: "x" }, 404, "no API key nope"],
    ["a patch blanking the key", "PATCH", "/v1/api-keys/gq", { key: "" }, 400, "key must not be empty"],
    ["a patch blanking the name", "PATCH", "/v1/api-keys/gq", { name: " " }, 400, "name must not be empty"],
    ["a patch with a model that is no string", "PATCH", "/v1/api-keys/gq", { postProcessingModel: [] }, 400, "postProcessingModel must be a string"],
    ["a transcription mode missing", "PUT", "/v1/transcription", {}, 400, "mode is required"],
    ["an unknown transcription mode", "PUT", "/v1/transcription", { mode: "remote" }, 400, "mode must be one of local, api, cloud"],
    ["api transcription without key", "PUT", "/v1/transcription", { mode: "api" }, 400, "apiKeyId is required for mode api"],
    ["api transcription with an unknown key", "PUT", "/v1/transcription", { mode: "api", apiKeyId: "gone" }, 404, "no API key gone"],
    ["a device that is no string", "PUT", "/v1/transcription", { mode: "api", apiKeyId: "gq", device: 1 }, 400, "device must be a string"],
    ["an unknown post-processing mode", "PUT", "/v1/post-processing", { mode: "local" }, 400, "mode must be one of none, api, cloud"],
    ["api post-processing without key", "PUT", "/v1/post-processing", { mode: "api" }, 400, "apiKeyId is required for mode api"],
    ["api post-processing with an unknown key", "PUT", "/v1/post-processing", { mode: "api", apiKeyId: "gone" }, 404, "no API key gone"],
    ["a key of a megabyte", "POST", "/v1/api-keys", { provider: "groq", name: "n", key: "k".repeat(1 << 20) }, 400, "key must be at most 4096 characters"],
    ["a name past its bound", "POST", "/v1/api-keys", { provider: "groq", name: "é".repeat(257), key: "k" }, 400, "name must be at most 256 characters"],
    ["a model id past its bound", "POST", "/v1/api-keys", { provider: "groq", name: "n", key: "k", transcriptionModel: "m".repeat(257) }, 400, "transcriptionModel must be at most 256 characters"],
    ["a patch with a key past its bound", "PATCH", "/v1/api-keys/gq", { key: "k".repeat(4097) }, 400, "key must be at most 4096 characters"],
    ["a patch with a model id past its bound", "PATCH", "/v1/api-keys/gq", { postProcessingModel: "m".repeat(257) }, 400, "postProcessingModel must be at most 256 characters"],
    ["a key id past its bound", "PUT", "/v1/post-processing", { mode: "api", apiKeyId: "g".repeat(257) }, 400, "apiKeyId must be at most 256 characters"],
  ])("%s answers %s %s with its error and changes nothing", async (_name, method, path, body, status, error) => {
    const reply = await send(method, path, body);
    expect(reply).toMatchObject({ status, body: { error } });
    expect(Object.keys(reply.body)).toEqual(["error"]);
    expect(writes()).toEqual([]);
    expect(store.getState().settings.aiTranscription.mode).toBe("local");
  });
});

describe("failures", () => {
  it("a failed preferences save answers 500 with its message, shows the notice and keeps the mode", async () => {
    transport.replies.set("user_preferences_set", () => {
      throw "database is locked";
    });
    const reply = await send("PUT", "/v1/transcription", { mode: "api", apiKeyId: "gq" });
    expect(reply).toMatchObject({ status: 500, body: { error: "database is locked" } });
    expect(store.getState().snackbarMessage).toBe("Failed to save AI preferences. Please try again.");
    expect(store.getState().settings.aiTranscription).toMatchObject({ mode: "local", selectedApiKeyId: null });
  });

  it("a failed post-processing save answers 500 with the save's failure text", async () => {
    transport.replies.set("user_preferences_set", () => {
      throw "disk I/O error";
    });
    const reply = await send("PUT", "/v1/post-processing", { mode: "none" });
    expect(reply).toMatchObject({ status: 500, body: { error: "Failed to save AI preferences. Please try again." } });
  });

  it("a failed key creation answers 500 with its message and shows it", async () => {
    transport.replies.set("api_key_create", () => {
      throw "UNIQUE constraint failed: api_keys.id";
    });
    const reply = await send("POST", "/v1/api-keys", { provider: "groq", name: "n", key: "k" });
    expect(reply).toMatchObject({ status: 500, body: { error: "UNIQUE constraint failed: api_keys.id" } });
    expect(store.getState().snackbarMessage).toBe("UNIQUE constraint failed: api_keys.id");
    expect(store.getState().settings.apiKeys).toEqual(["gq", "old"]);
  });

  it("keys that cannot be loaded answer 500 rather than a state without keys", async () => {
    transport.replies.set("api_key_list", () => {
      throw "no such table: api_keys";
    });
    const reply = await send("GET", "/v1/state");
    expect(reply).toMatchObject({ status: 500, body: { error: "Failed to load API keys. Please try again." } });
  });
});

describe("key load", () => {
  it("loads the keys once and lets a request that arrives meanwhile wait for that load", async () => {
    let release: (rows: Row[]) => void = () => undefined;
    transport.replies.set("api_key_list", () => new Promise((resolve) => (release = resolve)));
    const first = router.answer({ id: "1", method: "GET", path: "/v1/state", body: "" });
    const second = router.answer({ id: "2", method: "PUT", path: "/v1/transcription", body: '{"mode":"api","apiKeyId":"gq"}' });
    await vi.waitFor(() => expect(transport.callsTo("api_key_list")).toHaveLength(1));
    release(rows);
    expect((await first).status).toBe(200);
    expect((await second).status).toBe(200);
    await send("GET", "/v1/state");
    expect(transport.callsTo("api_key_list")).toHaveLength(1);
  });

  it("tries the load again on the next request after a failed one", async () => {
    transport.replies.set("api_key_list", () => {
      throw "busy";
    });
    expect((await send("GET", "/v1/state")).status).toBe(500);
    transport.replies.set("api_key_list", () => rows);
    expect((await send("GET", "/v1/state")).body.apiKeys).toHaveLength(2);
  });
});

describe("start with the main window", () => {
  it("answers each forwarded request and stops listening when stopped", async () => {
    const stop = startAgentApi(store);
    await vi.waitFor(() => expect(transport.listenerCount("agent_api_request")).toBe(1));
    const payload: AgentApiRequestPayload = { id: "abc", method: "GET", path: "/v1/state", body: null };
    transport.deliver("agent_api_request", payload);
    await vi.waitFor(() => expect(transport.callsTo("agent_api_respond")).toHaveLength(1));
    const [answer] = transport.callsTo("agent_api_respond");
    expect(answer).toMatchObject({ id: "abc", status: 200 });
    stop();
    expect(transport.listenerCount("agent_api_request")).toBe(0);
  });

  it("logs an answer the native side no longer waits for and does not retry it", async () => {
    transport.replies.set("agent_api_respond", ({ id }) => {
      throw `no pending agent api request ${id}`;
    });
    await router.handle({ id: "late", method: "GET", path: "/v1/state", body: "" });
    expect(transport.callsTo("agent_api_respond")).toHaveLength(1);
    expect(logLines()).toContain("[agent-api] Failed to answer request late: no pending agent api request late");
  });
});
