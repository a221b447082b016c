import { describe, expect, it } from "vitest";
import { createAppStore, type AppState } from "../../state/store";
import type { ApiKeyRecord } from "./sources";
import type { ApiKey } from "../../data/api-key-repo";
import {
  createBatchTranscriber,
  createTranscriptionSession,
  resolveTranscriptionPrefs,
  transcriptionSupportsStreaming,
  NO_KEY_WARNING,
} from "./routes";
import { AssemblyAIStreamingSession, AzureStreamingSession, DeepgramStreamingSession, ElevenLabsStreamingSession } from "./streaming/session";
import { BatchTranscriptionSession } from "./batch";
import { LocalStreamSession } from "./local/stream-session";

function store(mode: string, selectedApiKeyId: string | null, keys: ApiKeyRecord[] = []) {
  const s = createAppStore({ persists: false });
  s.setState((d) => {
    d.settings.aiTranscription.mode = mode;
    d.settings.aiTranscription.selectedApiKeyId = selectedApiKeyId;
    d.settings.aiTranscription.device = "gpu:1";
    d.settings.aiTranscription.modelSize = "base";
    d.apiKeyById = Object.fromEntries(keys.map((k) => [k.id, fullKey(k)]));
  });
  return s;
}

export function fullKey(key: ApiKeyRecord): ApiKey {
  return {
    name: "key", provider: "groq", createdAt: "2026-01-01T00:00:00.000Z", keySuffix: null, keyFull: null, transcriptionModel: null,
    postProcessingModel: null, openRouterConfig: null, baseUrl: null, azureRegion: null, includeV1Path: null, ...key,
  } as ApiKey;
}

const key = (provider: string, keyFull: string, extra: Partial<ApiKeyRecord> = {}): ApiKeyRecord => ({
  id: "k",
  provider,
  keyFull,
  transcriptionModel: null,
  ...extra,
});

describe("resolveTranscriptionPrefs", () => {
  it.each([
    ["a key with a value", store("api", "k", [key("openai", "sk-1", { transcriptionModel: "gpt-4o-transcribe" })]), {
      kind: "api", provider: "openai", apiKeyId: "k", apiKeyValue: "sk-1", transcriptionModel: "gpt-4o-transcribe", warnings: [],
    }],
    ["a key naming no provider is the cloud service", store("api", "k", [key("", "gsk")]), {
      kind: "api", provider: "groq", apiKeyValue: "gsk",
    }],
    ["a keyless speaches server", store("api", "k", [key("speaches", "")]), { kind: "api", provider: "speaches", apiKeyValue: "" }],
    ["a keyless openai-compatible server", store("api", "k", [key("openai-compatible", "")]), { kind: "api", apiKeyValue: "" }],
  ])("%s resolves to the api route", (_name, s, expected) => {
    expect(resolveTranscriptionPrefs(s.getState())).toMatchObject(expected);
  });

  it.each([
    ["an empty key of a provider that needs one", store("api", "k", [key("openai", "")])],
    ["a selected key that no longer exists", store("api", "gone", [key("openai", "sk")])],
    ["no key selected", store("api", null)],
  ])("%s falls back to local with the warning", (_name, s) => {
    expect(resolveTranscriptionPrefs(s.getState())).toEqual({
      kind: "local", gpuEnumerationEnabled: false, transcriptionDevice: "gpu:1", transcriptionModelSize: "base", warnings: [NO_KEY_WARNING],
    });
  });

  it("treats a stored cloud mode as local without a warning", () => {
    expect(resolveTranscriptionPrefs(store("cloud", "k", [key("openai", "sk")]).getState())).toMatchObject({ kind: "local", warnings: [] });
  });
});

describe("session and transcriber choice", () => {
  it.each([
    // provider, transcriber class, model when the key names none
    ["groq", "GroqBatchTranscriber", "whisper-large-v3-turbo"],
    ["openai", "OpenAIBatchTranscriber", "whisper-1"],
    ["aldea", "AldeaBatchTranscriber", undefined],
    ["azure", "AzureBatchTranscriber", undefined],
    ["gemini", "GeminiBatchTranscriber", "gemini-2.5-flash"],
    ["openai-compatible", "OpenAICompatibleBatchTranscriber", undefined],
    ["speaches", "SpeachesBatchTranscriber", "Systran/faster-whisper-large-v3"],
    ["deepgram", "DeepgramBatchTranscriber", undefined],
    ["assemblyai", "AssemblyAIBatchTranscriber", undefined],
    ["elevenlabs", "ElevenLabsBatchTranscriber", undefined],
    ["ollama", "GroqBatchTranscriber", "whisper-large-v3-turbo"],
  ])("a %s key gets the %s for a whole recording", (provider, transcriber, model) => {
    const s = store("api", "k", [key(provider, "secret")]);
    const choice = createBatchTranscriber(s.getState());
    expect(choice.repo.constructor.name).toBe(transcriber);
    expect(choice.apiKeyId).toBe("k");
    if (model) expect((choice.repo as unknown as { model: string }).model).toBe(model);
  });

  it.each([
    ["groq", BatchTranscriptionSession, false],
    ["azure", AzureStreamingSession, false],
    ["openai", BatchTranscriptionSession, false],
    ["assemblyai", AssemblyAIStreamingSession, true],
    ["deepgram", DeepgramStreamingSession, true],
    ["elevenlabs", ElevenLabsStreamingSession, true],
  ] as const)("a %s key records through a %O", (provider, kind, streams) => {
    const s = store("api", "k", [key(provider, "secret")]);
    const session = createTranscriptionSession(resolveTranscriptionPrefs(s.getState()), s);
    expect(session).toBeInstanceOf(kind);
    expect(session.supportsStreaming()).toBe(streams);
    expect(transcriptionSupportsStreaming(s.getState())).toBe(streams);
  });

  it("keeps the key's own model", () => {
    const s = store("api", "k", [key("gemini", "g", { transcriptionModel: "gemini-3-flash-preview" })]);
    expect((createBatchTranscriber(s.getState()).repo as unknown as { model: string }).model).toBe("gemini-3-flash-preview");
  });

  it("gives the local route the streaming helper session and the local transcriber with the resolution warning", () => {
    const s = store("api", null);
    const state: AppState = s.getState();
    expect(createTranscriptionSession(resolveTranscriptionPrefs(state), s)).toBeInstanceOf(LocalStreamSession);
    const choice = createBatchTranscriber(state);
    expect(choice.repo.constructor.name).toBe("LocalBatchTranscriber");
    expect(choice.apiKeyId).toBeNull();
    expect(choice.warnings).toEqual([NO_KEY_WARNING]);
    expect((choice.repo as unknown as { options: object }).options).toEqual({ model: "base", preferGpu: true, deviceId: "gpu:1" });
  });
});

describe("the feature's store", () => {
  it("serves a session created without a store once the feature is bound to one, and says so when not", async () => {
    const { setTranscriptionStore } = await import("./store-binding");
    const s = store("api", null);
    const prefs = resolveTranscriptionPrefs(s.getState());
    expect(() => createTranscriptionSession(prefs)).toThrow("The transcription feature has not been started with a window store");
    setTranscriptionStore(s);
    try {
      expect(createTranscriptionSession(prefs)).toBeInstanceOf(LocalStreamSession);
    } finally {
      setTranscriptionStore(null);
    }
  });
});
