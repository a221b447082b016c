import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { createAppStore, type AppStore } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import type { ApiKeyRecord } from "./sources";
import { BatchTranscriptionSession, transcribeRecordedAudio } from "./batch";
import { LocalStreamSession } from "./local/stream-session";
import { LocalTranscriptionManager, setLocalTranscriptionManager } from "./local/manager";
import { resolveTranscriptionPrefs } from "./routes";
import { setProviderFetch } from "./providers/http";
import { FakeHttp, json } from "./test-helpers";
import type { LocalRoute } from "./session";

let transport: FakeTransport;

function groqStore(language = "de"): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.settings.aiTranscription.mode = "api";
    d.settings.aiTranscription.selectedApiKeyId = "k";
    (d as unknown as { apiKeyById: Record<string, ApiKeyRecord> }).apiKeyById = {
      k: { id: "k", provider: "groq", keyFull: "gsk", transcriptionModel: null },
    };
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage: language, name: "Ada" };
  });
  return store;
}

function groqReplies(transcript: string | (() => string)) {
  transport.replies.set("groq_stt_with_timing", () => ({
    transcript: typeof transcript === "string" ? transcript : transcript(),
    buildBodyMs: 0, uploadMs: 0, processingMs: 0, readResponseMs: 0, totalMs: 0, audioSizeBytes: 0,
  }));
}

const toasts = () => transport.callsTo("plugin:event|emit_to").filter((c) => c.event === "toast").map((c) => c.payload.toast);

beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("plugin:event|emit_to", () => null);
  setTransport(transport);
});
afterEach(() => {
  setTransport(null);
  setProviderFetch(null);
  setLocalTranscriptionManager(null);
});

describe("BatchTranscriptionSession", () => {
  it.each([
    ["no samples", { samples: [], sampleRate: 16000 }],
    ["a rate of 0", { samples: [0.1, 0.2], sampleRate: 0 }],
  ])("with %s returns a null transcript without a warning or a provider call", async (_name, audio) => {
    const outcome = await new BatchTranscriptionSession(groqStore()).finalize(audio);
    expect(outcome).toEqual({ rawTranscript: null, metadata: {}, warnings: [] });
    expect(transport.callsTo("groq_stt_with_timing")).toHaveLength(0);
  });

  it("transcribes with the language code and prompt and fills the metadata", async () => {
    groqReplies("  Guten Morgen  ");
    const outcome = await new BatchTranscriptionSession(groqStore("de-CH")).finalize({ samples: new Float32Array(1600), sampleRate: 16000 });
    expect(transport.callsTo("groq_stt_with_timing")[0]).toMatchObject({ language: "de", prompt: "Lorvo, Ada" });
    expect(outcome).toMatchObject({
      rawTranscript: "Guten Morgen",
      warnings: [],
      metadata: {
        transcriptionMode: "api",
        inferenceDevice: "API • Groq",
        modelSize: "whisper-large-v3-turbo",
        transcriptionPrompt: "Lorvo, Ada",
        transcriptionApiKeyId: "k",
      },
    });
    expect(Number.isInteger(outcome.metadata.transcriptionDurationMs)).toBe(true);
  });

  it("drops a transcript that only echoes the prompt", async () => {
    groqReplies("lorvo, ada.");
    const outcome = await new BatchTranscriptionSession(groqStore()).finalize({ samples: new Float32Array(10), sampleRate: 16000 });
    expect(outcome.rawTranscript).toBe("");
  });

  it("turns a failure into a warning and an error toast", async () => {
    transport.replies.set("groq_stt_with_timing", () => {
      throw "[STT-14] Cannot reach Groq";
    });
    const outcome = await new BatchTranscriptionSession(groqStore()).finalize({ samples: new Float32Array(10), sampleRate: 16000 });
    expect(outcome).toEqual({ rawTranscript: null, metadata: {}, warnings: ["Transcription failed: [STT-14] Cannot reach Groq"] });
    expect(toasts()).toMatchObject([
      {
        title: "Transcription failed",
        message: "Lorvo could not reach the service. Check your internet connection and the service address, then try again.",
        toastType: "error",
      },
    ]);
  });

  // The upload leaves in the same turn as the finalize call, ahead of what
  // the caller does next; only a language read from the keyboard waits.
  it.each([
    ["a named language", "fr", "fr", 1],
    ["the keyboard layout", "keyboard-layout", "it", 0],
  ])("with %s sends the upload at once or after the keyboard answered", async (_name, preferred, sent, atOnce) => {
    groqReplies("ok");
    transport.replies.set("get_keyboard_language", () => "it");
    const finalizing = new BatchTranscriptionSession(groqStore(preferred)).finalize({ samples: new Float32Array(16), sampleRate: 16000 });
    expect(transport.callsTo("groq_stt_with_timing")).toHaveLength(atOnce);
    expect((await finalizing).rawTranscript).toBe("ok");
    const calls = transport.callsTo("groq_stt_with_timing");
    expect(calls).toHaveLength(1);
    expect(JSON.stringify(calls[0])).toContain(`"language":"${sent}"`);
  });

  it("reports an unsupported language as a failed transcription", async () => {
    const outcome = await new BatchTranscriptionSession(groqStore("xx")).finalize({ samples: new Float32Array(10), sampleRate: 16000 });
    expect(outcome.warnings).toEqual(["Transcription failed: Unsupported dictation language: xx"]);
  });
});

describe("transcribeRecordedAudio", () => {
  it("carries the no-key warning once and the given language", async () => {
    const store = groqStore();
    store.setState((d) => void (d.settings.aiTranscription.selectedApiKeyId = "missing"));
    const manager = new LocalTranscriptionManager();
    setLocalTranscriptionManager(manager);
    transport.replies.set("local_transcription_ensure_started", ({ mode }) => ({ mode, running: true, port: 1, baseUrl: "http://127.0.0.1:1", pid: 1 }));
    const http = new FakeHttp((r) => {
      if (r.url.includes("/status")) return json(200, { downloaded: true, valid: true });
      if (r.url.endsWith("/sessions")) return json(200, { sessionId: "s" });
      if (r.url.endsWith("/finalize")) return json(200, { text: "bonjour", model: "tiny", inferenceDevice: "cpu:0", durationMs: 5 });
      return json(200, {});
    });
    setProviderFetch({ native: http.fetch });
    const result = await transcribeRecordedAudio({ samples: new Float32Array(100), sampleRate: 16000, dictationLanguage: "fr" }, store);
    expect(result).toMatchObject({
      rawTranscript: "bonjour",
      warnings: ["No API key configured for API transcription."],
      metadata: { transcriptionMode: "local", modelSize: "tiny", inferenceDevice: "cpu:0", transcriptionApiKeyId: null },
    });
    const create = http.requests.find((r) => r.url.endsWith("/sessions"))!;
    expect(JSON.parse(new TextDecoder().decode(create.body)).language).toBe("fr");
  });
});

describe("LocalStreamSession", () => {
  function localStore() {
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage: "auto" }));
    return store;
  }

  function helper(finalize: () => Response) {
    transport.replies.set("local_transcription_ensure_started", ({ mode }) => ({ mode, running: true, port: 1, baseUrl: "http://127.0.0.1:1", pid: 1 }));
    const http = new FakeHttp((r) => {
      if (r.url.includes("/status")) return json(200, { downloaded: true, valid: true });
      if (r.url.endsWith("/sessions")) return json(200, { sessionId: "s" });
      if (r.url.endsWith("/finalize")) return finalize();
      return json(200, {});
    });
    setProviderFetch({ native: http.fetch });
    setLocalTranscriptionManager(new LocalTranscriptionManager({ backoffMs: 1 }));
    return http;
  }

  function emitChunk(samples: number[]) {
    transport.deliver("audio_chunk", { samples });
  }

  const route = (store: AppStore) => resolveTranscriptionPrefs(store.getState()) as LocalRoute;

  it("streams chunks while recording and returns the helper's text with auto passed on", async () => {
    const http = helper(() => json(200, { text: " hello there ", model: "tiny", inferenceDevice: "cpu:0", durationMs: 41.6 }));
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(16000);
    emitChunk([0.1, 0.2, 0.3]);
    const outcome = await session.finalize({ samples: new Float32Array(3), sampleRate: 16000 });
    expect(outcome).toEqual({
      rawTranscript: "hello there",
      metadata: { modelSize: "tiny", inferenceDevice: "cpu:0", transcriptionMode: "local", transcriptionPrompt: "Lorvo", transcriptionDurationMs: 42 },
      warnings: [],
    });
    const create = http.requests.find((r) => r.url.endsWith("/sessions"))!;
    expect(JSON.parse(new TextDecoder().decode(create.body))).toMatchObject({ language: "auto", initialPrompt: "Lorvo", sampleRate: 16000 });
    expect(http.requests.filter((r) => r.url.endsWith("/chunks"))).toHaveLength(1);
    expect(transport.callsTo("plugin:event|unlisten")).toHaveLength(1);
  });

  it("falls back to the whole recording when the helper's finalize fails", async () => {
    let finalizes = 0;
    helper(() =>
      ++finalizes === 1 ? json(400, { error: { code: "x", message: "decoder broke" } }) : json(200, { text: "second try", model: "tiny", inferenceDevice: "cpu:0", durationMs: 1 }),
    );
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(16000);
    const outcome = await session.finalize({ samples: new Float32Array(50), sampleRate: 16000 });
    expect(outcome.rawTranscript).toBe("second try");
    expect(outcome.warnings).toEqual(["Local streaming transcription failed, falling back to batch mode (decoder broke)"]);
  });

  it("reports an unavailable helper and skips an empty recording", async () => {
    transport.replies.set("local_transcription_ensure_started", () => {
      throw "Failed to resolve the cpu sidecar: not found";
    });
    setLocalTranscriptionManager(new LocalTranscriptionManager());
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(48000);
    const outcome = await session.finalize({ samples: [], sampleRate: 48000 });
    expect(outcome).toEqual({
      rawTranscript: null,
      metadata: { transcriptionMode: "local", transcriptionPrompt: null },
      warnings: ["Local streaming session unavailable, falling back to batch mode (Failed to resolve the cpu sidecar: not found)"],
    });
  });
});
