import { afterEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../../test/fake-transport";
import { withFakeTransport } from "../../../test/harness";
import { FakeHttp, json, parseMultipart, tone, type SentRequest } from "../test-helpers";
import { setProviderFetch } from "./http";
import { GroqBatchTranscriber } from "./groq";
import { OpenAIBatchTranscriber } from "./openai";
import { AldeaBatchTranscriber } from "./aldea";
import { GeminiBatchTranscriber } from "./gemini";
import { AzureBatchTranscriber } from "./azure";
import { OpenAICompatibleBatchTranscriber, SpeachesBatchTranscriber, speachesTestIntegration } from "./speaches";
import { DeepgramBatchTranscriber } from "./deepgram";
import { AssemblyAIBatchTranscriber, assemblyaiTranscribeAudio } from "./assemblyai";
import { ElevenLabsBatchTranscriber } from "./elevenlabs";

const RATE = 48000;
const audio = tone(0.5, RATE);
const args = (language: string, prompt = "Lorvo, Ada") => ({ samples: audio, sampleRate: RATE, prompt, language });

function fields(request: SentRequest): Record<string, string> {
  const parts = parseMultipart(request.headers["Content-Type"]!, request.body);
  return Object.fromEntries(parts.map((p) => [p.name, p.filename ? `file:${p.filename}:${p.contentType}:${p.data.length}` : p.text]));
}

// 0.5 s at 16 kHz as a WAV: header plus 8000 16-bit samples.
const WAV_BYTES = 44 + 8000 * 2;

let transport: FakeTransport;
withFakeTransport((fresh) => (transport = fresh));
afterEach(() => {
  setProviderFetch(null);
});

describe("the cloud service", () => {
  it("sends 16 kHz rounded PCM through the native command", async () => {
    transport.replies.set("groq_stt_with_timing", () => ({
      transcript: "hello", buildBodyMs: 1, uploadMs: 2, processingMs: 3, readResponseMs: 4, totalMs: 10, audioSizeBytes: 4096,
    }));
    const result = await new GroqBatchTranscriber("gsk", "whisper-large-v3").transcribeAudio(args("de"));
    const [call] = transport.callsTo("groq_stt_with_timing");
    expect(call).toMatchObject({ apiKey: "gsk", model: "whisper-large-v3", sampleRate: 16000, prompt: "Lorvo, Ada", language: "de" });
    expect(call.audioBase64).toBeUndefined();
    expect(call.body).toBeInstanceOf(Uint8Array);
    expect(call.body.length).toBe(8000 * 2);
    expect(result).toEqual({ text: "hello", metadata: { inferenceDevice: "API • Groq", modelSize: "whisper-large-v3", transcriptionMode: "api" } });
  });

  it("names the range of a recording the native side holds, each segment of a long one, and sends the samples once it is no longer held", async () => {
    const timing = { transcript: "hello", buildBodyMs: 1, uploadMs: 2, processingMs: 3, readResponseMs: 4, totalMs: 10, audioSizeBytes: 4096 };
    transport.replies.set("groq_stt_with_timing", () => timing);
    const rate = 16000;
    const long = new Float32Array(rate * 130);
    await new GroqBatchTranscriber("gsk").transcribeAudio({ samples: long, sampleRate: rate, prompt: "", language: "en", recording: { id: 7, start: 0 } });
    const named = transport.callsTo("groq_stt_with_timing");
    expect(named.map((c) => [c.recordingId, c.sampleStart, c.sampleEnd, c.body])).toEqual([
      [7, 0, rate * 60, undefined],
      [7, rate * 55, rate * 115, undefined],
      [7, rate * 110, rate * 130, undefined],
    ]);
    expect(named[0]).toMatchObject({ apiKey: "gsk", language: "en" });

    transport.calls.length = 0;
    transport.replies.set("groq_stt_with_timing", (call: { recordingId?: number }) => {
      if (call.recordingId) throw "[STT-04] Recording 7 is no longer held";
      return timing;
    });
    const result = await new GroqBatchTranscriber("gsk").transcribeAudio({ ...args("de"), recording: { id: 7, start: 0 } });
    const calls = transport.callsTo("groq_stt_with_timing");
    expect(calls).toHaveLength(2);
    expect(calls[1].recordingId).toBeUndefined();
    expect(calls[1].body.length).toBe(8000 * 2);
    expect(result.text).toBe("hello");
  });

  it("fails the segment with the command's coded error", async () => {
    transport.replies.set("groq_stt_with_timing", () => {
      throw "[STT-20] Invalid API key";
    });
    await expect(new GroqBatchTranscriber("bad").transcribeAudio(args("en"))).rejects.toBe("[STT-20] Invalid API key");
  });
});

describe("request shapes", () => {
  it("OpenAI: multipart with the WAV, model, prompt and language, bearer key, at the key's base", async () => {
    const http = new FakeHttp(() => json(200, { text: "hi" }));
    setProviderFetch({ page: http.fetch });
    await new OpenAIBatchTranscriber(" sk-1 ", "whisper-1", "http://127.0.0.1:9/").transcribeAudio(args("fr"));
    const [request] = http.requests;
    expect(request!.url).toBe("http://127.0.0.1:9/v1/audio/transcriptions");
    expect(request!.headers.Authorization).toBe("Bearer sk-1");
    expect(fields(request!)).toEqual({
      file: `file:audio.wav:audio/wav:${WAV_BYTES}`, model: "whisper-1", prompt: "Lorvo, Ada", language: "fr",
    });
  });

  it("OpenAI: auto-detect sends no language, and an empty text fails after three attempts", async () => {
    const http = new FakeHttp(() => json(200, { text: "" }));
    setProviderFetch({ page: http.fetch });
    await expect(new OpenAIBatchTranscriber("sk").transcribeAudio(args("auto"))).rejects.toThrow("Transcription failed");
    expect(http.requests).toHaveLength(3);
    expect(fields(http.requests[0]!)).not.toHaveProperty("language");
  });

  it("Aldea: the WAV as the body, no language, the transcript from the first channel", async () => {
    const http = new FakeHttp(() => json(200, { results: { channels: [{ alternatives: [{ transcript: "hola" }] }] } }));
    setProviderFetch({ page: http.fetch });
    const result = await new AldeaBatchTranscriber("ak", "http://127.0.0.1:9").transcribeAudio(args("es"));
    expect(result.text).toBe("hola");
    const [request] = http.requests;
    expect(request!.url).toBe("http://127.0.0.1:9/v1/listen");
    expect(request!.headers.Authorization).toBe("Bearer ak");
    expect(request!.body.length).toBe(WAV_BYTES);
    expect(new TextDecoder().decode(request!.body.subarray(0, 4))).toBe("RIFF");
  });

  it("Aldea: a failed status names the status and the reply", async () => {
    const http = new FakeHttp(() => new Response("quota", { status: 402 }));
    setProviderFetch({ page: http.fetch });
    await expect(new AldeaBatchTranscriber("ak").transcribeAudio(args("es"))).rejects.toThrow(
      "Aldea API request failed with status 402: quota",
    );
  });

  it.each([
    ["gemini-2.5-pro", undefined],
    ["gemini-3-flash-preview", { thinkingConfig: { thinkingLevel: "LOW" } }],
  ])("Gemini %s: inline WAV and the instruction, thinking config %j", async (model, config) => {
    const http = new FakeHttp(() => json(200, { candidates: [{ content: { parts: [{ text: " Guten Tag " }] } }] }));
    setProviderFetch({ page: http.fetch });
    const result = await new GeminiBatchTranscriber("gk", model, "http://127.0.0.1:9").transcribeAudio(args("de"));
    expect(result.text).toBe("Guten Tag");
    const [request] = http.requests;
    expect(request!.url).toBe(`http://127.0.0.1:9/v1beta/models/${model}:generateContent`);
    expect(request!.headers["x-goog-api-key"]).toBe("gk");
    const body = JSON.parse(new TextDecoder().decode(request!.body));
    expect(body.generationConfig).toEqual(config);
    const [inline, instruction] = body.contents[0].parts;
    expect(inline.inlineData.mimeType).toBe("audio/wav");
    expect(atob(inline.inlineData.data).length).toBe(WAV_BYTES);
    expect(instruction.text).toBe(
      "Transcribe this audio verbatim in the language spoken. Output only the transcript, with no preamble or commentary. The audio is in de. Context: Lorvo, Ada",
    );
  });

  it("Azure: the WAV to the recognition endpoint with the locale; no match is an empty text", async () => {
    const http = new FakeHttp(() => json(200, { RecognitionStatus: "NoMatch" }));
    setProviderFetch({ page: http.fetch });
    const result = await new AzureBatchTranscriber(" az ", " westeurope ", "http://127.0.0.1:9").transcribeAudio(args("zh"));
    expect(result.text).toBe("");
    const [request] = http.requests;
    const url = new URL(request!.url);
    expect(url.pathname).toBe("/speech/recognition/conversation/cognitiveservices/v1");
    expect(url.searchParams.get("language")).toBe("zh-CN");
    expect(request!.headers["Ocp-Apim-Subscription-Key"]).toBe("az");
    expect(request!.headers["Content-Type"]).toBe("audio/wav; codecs=audio/pcm; samplerate=16000");
  });

  it.each([
    ["with prompt and language", "Lorvo", "de", { prompt: "Lorvo", language: "de" }],
    ["without prompt and language", "", "auto", {}],
  ])("Speaches %s over the native bridge, no authentication", async (_name, prompt, language, extra) => {
    const http = new FakeHttp(() => json(200, { text: "ok" }));
    setProviderFetch({ native: http.fetch });
    await new SpeachesBatchTranscriber("http://127.0.0.1:8000/", "m").transcribeAudio(args(language, prompt));
    const [request] = http.requests;
    expect(request!.url).toBe("http://127.0.0.1:8000/v1/audio/transcriptions");
    expect(request!.headers).not.toHaveProperty("Authorization");
    expect(fields(request!)).toEqual({ file: `file:audio.wav:audio/wav:${WAV_BYTES}`, model: "m", ...extra });
  });

  it.each([
    ["http://127.0.0.1:8080/", null, "http://127.0.0.1:8080/v1/audio/transcriptions"],
    ["http://127.0.0.1:8080/v1/", false, "http://127.0.0.1:8080/v1/audio/transcriptions"],
    ["http://127.0.0.1:8080/api", false, "http://127.0.0.1:8080/api/audio/transcriptions"],
  ])("OpenAI-compatible base %s (v1 path %s) posts to %s", async (baseUrl, includeV1Path, url) => {
    const http = new FakeHttp(() => json(200, { text: "ok" }));
    setProviderFetch({ native: http.fetch });
    await new OpenAICompatibleBatchTranscriber({ baseUrl, includeV1Path, apiKey: "lk" }).transcribeAudio(args("en"));
    expect(http.requests[0]!.url).toBe(url);
    expect(http.requests[0]!.headers.Authorization).toBe("Bearer lk");
  });

  it("OpenAI-compatible: a failed status and a reply without text", async () => {
    let reply = new Response("", { status: 500 });
    setProviderFetch({ native: new FakeHttp(() => reply).fetch });
    const t = new OpenAICompatibleBatchTranscriber({ baseUrl: null, includeV1Path: null, apiKey: null });
    await expect(t.transcribeAudio(args("en"))).rejects.toThrow("OpenAI Compatible transcription failed: 500 - Unknown error");
    reply = json(200, {});
    await expect(t.transcribeAudio(args("en"))).rejects.toThrow("Transcription failed: no text in response");
  });

  it("Speaches health check says what to do when the server is down", async () => {
    setProviderFetch({ native: () => Promise.reject(new Error("connection refused")) });
    await expect(speachesTestIntegration(null)).rejects.toThrow(
      "Unable to connect to Speaches at http://localhost:8000. Make sure Speaches is running. connection refused",
    );
  });

  it("Deepgram: WAV body, token auth, model and language in the query", async () => {
    const http = new FakeHttp(() => json(200, { results: { channels: [{ alternatives: [{ transcript: "bonjour" }] }] } }));
    setProviderFetch({ native: http.fetch });
    expect((await new DeepgramBatchTranscriber("dk", "http://127.0.0.1:9").transcribeAudio(args("fr"))).text).toBe("bonjour");
    const url = new URL(http.requests[0]!.url);
    expect(url.pathname).toBe("/v1/listen");
    expect(url.searchParams.get("model")).toBe("nova-3");
    expect(url.searchParams.get("language")).toBe("fr");
    expect(url.searchParams.getAll("keyterm")).toEqual(["Lorvo", "Ada"]);
    expect(http.requests[0]!.headers.Authorization).toBe("Token dk");
  });

  it("AssemblyAI: upload, create the transcript, poll until completed", async () => {
    let polls = 0;
    const http = new FakeHttp((r) => {
      if (r.url.endsWith("/v2/upload")) return json(200, { upload_url: "http://127.0.0.1:9/files/1" });
      if (r.url.endsWith("/v2/transcript")) return json(200, { id: "t1", status: "queued" });
      polls++;
      return json(200, polls < 2 ? { id: "t1", status: "processing" } : { id: "t1", status: "completed", text: "done" });
    });
    setProviderFetch({ native: http.fetch });
    const text = await assemblyaiTranscribeAudio(
      { apiKey: "aa", baseUrl: "http://127.0.0.1:9", wav: new Uint8Array(44), language: "auto", prompt: "" },
      { pollMs: 1, deadlineMs: 10_000 },
    );
    expect(text).toBe("done");
    expect(http.requests.map((r) => `${r.method} ${new URL(r.url).pathname}`)).toEqual([
      "POST /v2/upload", "POST /v2/transcript", "GET /v2/transcript/t1", "GET /v2/transcript/t1",
    ]);
    expect(http.requests.every((r) => r.headers.Authorization === "aa")).toBe(true);
    expect(JSON.parse(new TextDecoder().decode(http.requests[1]!.body))).toEqual({
      audio_url: "http://127.0.0.1:9/files/1", language_detection: true,
    });
  });

  it("AssemblyAI: a job in error fails with its message", async () => {
    const http = new FakeHttp((r) =>
      r.url.endsWith("/v2/upload") ? json(200, { upload_url: "u" }) : json(200, { id: "t", status: "error", error: "bad audio" }),
    );
    setProviderFetch({ native: http.fetch });
    await expect(new AssemblyAIBatchTranscriber("aa").transcribeAudio(args("en"))).rejects.toThrow("AssemblyAI transcription failed: bad audio");
  });

  it("ElevenLabs: multipart with the WAV, model and language code, xi-api-key", async () => {
    const http = new FakeHttp(() => json(200, { text: "ciao" }));
    setProviderFetch({ native: http.fetch });
    await new ElevenLabsBatchTranscriber("ek", "http://127.0.0.1:9").transcribeAudio(args("it"));
    const [request] = http.requests;
    expect(request!.url).toBe("http://127.0.0.1:9/v1/speech-to-text");
    expect(request!.headers["xi-api-key"]).toBe("ek");
    expect(fields(request!)).toEqual({ file: `file:audio.wav:audio/wav:${WAV_BYTES}`, model_id: "scribe_v1", language_code: "it" });
  });
});

describe("Deepgram key check", () => {
  class FakeSocket {
    static last: FakeSocket | null = null;
    onopen: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onclose: ((event: { code: number }) => void) | null = null;
    closed = false;
    constructor(
      readonly url: string,
      readonly protocols: string[],
    ) {
      FakeSocket.last = this;
    }
    close() {
      this.closed = true;
    }
  }
  const open = (url: string, protocols: string[]) => new FakeSocket(url, protocols);

  it.each([
    ["opens", (s: FakeSocket) => s.onopen?.(), true],
    ["errors", (s: FakeSocket) => s.onerror?.(), false],
    ["closes with 4001", (s: FakeSocket) => s.onclose?.({ code: 4001 }), false],
  ])("is %s when the socket %s", async (_name, act, expected) => {
    const { deepgramTestIntegration } = await import("./deepgram");
    const pending = deepgramTestIntegration("dk", "http://127.0.0.1:9", open);
    const socket = FakeSocket.last!;
    expect(socket.url).toBe("ws://127.0.0.1:9/v1/listen?encoding=linear16&sample_rate=16000&model=nova-3");
    expect(socket.protocols).toEqual(["token", "dk"]);
    act(socket);
    expect(await pending).toBe(expected);
    expect(socket.closed).toBe(true);
  });

  it("gives up after 5 s without an open", async () => {
    vi.useFakeTimers();
    try {
      const { deepgramTestIntegration } = await import("./deepgram");
      const pending = deepgramTestIntegration("dk", null, open);
      await vi.advanceTimersByTimeAsync(5000);
      expect(await pending).toBe(false);
      expect(FakeSocket.last!.url.startsWith("wss://api.deepgram.com/v1/listen")).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("key checks", () => {
  it.each([
    ["Aldea accepts a 400", async () => (await import("./aldea")).aldeaTestIntegration("k", "http://h"), 400, true],
    ["Aldea refuses a 401", async () => (await import("./aldea")).aldeaTestIntegration("k", "http://h"), 401, false],
    ["AssemblyAI accepts a 404", async () => (await import("./assemblyai")).assemblyaiTestIntegration("k", "http://h"), 404, true],
    ["AssemblyAI refuses a 401", async () => (await import("./assemblyai")).assemblyaiTestIntegration("k", "http://h"), 401, false],
    ["ElevenLabs accepts a 200", async () => (await import("./elevenlabs")).elevenlabsTestIntegration("k", "http://h"), 200, true],
    ["ElevenLabs refuses a 401", async () => (await import("./elevenlabs")).elevenlabsTestIntegration("k", "http://h"), 401, false],
    ["Azure refuses an authentication failure", async () => (await import("./azure")).azureTestIntegration("k", "eastus", "http://h"), 401, false],
    ["Azure accepts another failure", async () => (await import("./azure")).azureTestIntegration("k", "eastus", "http://h"), 500, true],
  ])("%s", async (_name, check, status, expected) => {
    const reply = () => (status === 200 ? json(200, {}) : new Response("no", { status }));
    setProviderFetch({ page: new FakeHttp(reply).fetch, native: new FakeHttp(reply).fetch });
    expect(await check()).toBe(expected);
  });

  it("Aldea says a network failure", async () => {
    setProviderFetch({ page: () => Promise.reject(new Error("offline")) });
    const { aldeaTestIntegration } = await import("./aldea");
    await expect(aldeaTestIntegration("k")).rejects.toThrow("Aldea integration test failed: offline");
  });
});
