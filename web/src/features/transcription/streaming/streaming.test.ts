import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { createAppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { setProviderFetch } from "../providers/http";
import { FakeHttp, json } from "../test-helpers";
import { connectAssemblyAI } from "./assemblyai";
import { connectDeepgram } from "./deepgram";
import { connectElevenLabs, declaredElevenLabsRate } from "./elevenlabs";
import { FrameQueue, frameSizes, StreamText } from "./frames";
import { AssemblyAIStreamingSession, DeepgramStreamingSession, ElevenLabsStreamingSession } from "./session";
import { setStreamSocketFactory, websocketBase, type StreamSocket } from "./socket";

// A socket the test opens, answers and closes by hand; it keeps every frame
// the session sent.
class FakeSocket implements StreamSocket {
  readyState = 0;
  binaryType = "blob";
  sent: (string | Uint8Array)[] = [];
  closedByClient = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: { code?: number }) => void) | null = null;

  constructor(
    readonly url: string,
    readonly protocols: string[] | undefined,
  ) {}

  send(data: string | ArrayBuffer | Uint8Array): void {
    if (this.readyState !== 1) throw new Error("send on a socket that is not open");
    this.sent.push(typeof data === "string" ? data : new Uint8Array(data as ArrayBuffer));
  }
  close(): void {
    this.closedByClient = true;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  reply(message: unknown): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  serverClose(): void {
    this.readyState = 3;
    this.onclose?.({ code: 1000 });
  }
  fail(): void {
    this.readyState = 3;
    this.onerror?.({});
  }
  binaryFrames(): Uint8Array[] {
    return this.sent.filter((f): f is Uint8Array => typeof f !== "string");
  }
  textFrames(): Record<string, unknown>[] {
    return this.sent.filter((f): f is string => typeof f === "string").map((f) => JSON.parse(f));
  }
}

let transport: FakeTransport;
let sockets: FakeSocket[];
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const chunk = (length: number, value = 0.25) => ({ samples: Array.from({ length }, () => value) });
const logLines = () => transport.callsTo("plugin:log|log").map((c) => String(c.message));
const latest = () => sockets[sockets.length - 1]!;

beforeEach(() => {
  transport = new FakeTransport();
  setTransport(transport);
  sockets = [];
  setStreamSocketFactory((url, protocols) => {
    const socket = new FakeSocket(url, protocols);
    sockets.push(socket);
    return socket;
  });
});

afterEach(() => {
  vi.useRealTimers();
  setStreamSocketFactory(null);
  setProviderFetch(null);
  setTransport(null);
});

describe("frame sizes and the queue", () => {
  it.each([
    ["deepgram", 48000, 960, 4800],
    ["assemblyai", 48000, 2400, 4800],
    ["elevenlabs", 16000, 320, 1600],
    ["deepgram", 44100, 882, 4410],
    ["assemblyai", 10, 1, 1],
  ] as const)("%s at %i Hz sends frames of %i to %i samples", (service, rate, smallest, largest) => {
    expect(frameSizes(service, rate)).toEqual({ smallest, largest });
  });

  it.each([
    // queued blocks, final run, frame lengths sent, samples left queued
    [[4800 * 2 + 100], false, [4800, 4800], 100],
    [[4800 * 2 + 100], true, [4800, 4800, 960], 0],
    [[500, 500], false, [1000], 0],
    [[500], false, [], 500],
    [[3000, 3000], false, [4800, 1200], 0],
  ])("blocks %j (final %s) go out as frames %j", (blocks, final, lengths, left) => {
    const queue = new FrameQueue({ smallest: 960, largest: 4800 });
    for (const size of blocks) queue.push(new Float32Array(size).fill(0.5));
    const frames: Float32Array[] = [];
    for (let f = queue.next(final); f; f = queue.next(final)) frames.push(f);
    expect(frames.map((f) => f.length)).toEqual(lengths);
    expect(queue.queued).toBe(left);
  });

  it("cuts frames across blocks in order and pads the final rest with silence", () => {
    const queue = new FrameQueue({ smallest: 4, largest: 6 });
    queue.push(Float32Array.from([1, 2, 3]));
    queue.push(Float32Array.from([4, 5, 6, 7]));
    expect(Array.from(queue.next(false)!)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(queue.next(false)).toBeNull();
    expect(Array.from(queue.next(true)!)).toEqual([7, 0, 0, 0]);
  });

  it.each([
    [[], "", ""],
    [["one"], "", "one"],
    [["one", "two"], "", "one two"],
    [[" one ", "", "two"], "thr", "one two thr"],
    [[], "open", "open"],
  ])("finished %j with pending %j reads %j", (segments, pending, current) => {
    const text = new StreamText();
    for (const s of segments) text.appendFinished(s);
    text.pending = pending;
    expect(text.current()).toBe(current);
  });

  it.each([
    [null, "wss://api.deepgram.com", "wss://api.deepgram.com"],
    ["http://127.0.0.1:4000/", "wss://x", "ws://127.0.0.1:4000"],
    ["https://proxy.example/dg", "wss://x", "wss://proxy.example/dg"],
  ])("the base %s gives the websocket base %s", (configured, fallback, base) => {
    expect(websocketBase(configured, fallback)).toBe(base);
  });
});

describe("Deepgram", () => {
  const options = (change: object = {}) => ({ apiKey: " dg-key ", sampleRate: 48000, baseUrl: null, language: "de", ...change });

  it("queues the audio of the connection time, sends it on open as PCM16 and asks with the key as subprotocol", async () => {
    const connecting = connectDeepgram(options());
    await flush();
    transport.deliver("audio_chunk", chunk(1000));
    const socket = latest();
    expect(socket.sent).toEqual([]);
    socket.open();
    await connecting;
    const url = new URL(socket.url);
    expect(`${url.origin}${url.pathname}`).toBe("wss://api.deepgram.com/v1/listen");
    expect([...url.searchParams.keys()]).toEqual([
      "encoding", "sample_rate", "model", "punctuate", "smart_format", "interim_results", "endpointing", "language",
    ]);
    expect(url.searchParams.get("sample_rate")).toBe("48000");
    expect(url.searchParams.get("language")).toBe("de");
    expect(socket.protocols).toEqual(["token", "dg-key"]);
    expect(socket.binaryFrames().map((f) => f.length)).toEqual([2000]);
    expect(new DataView(socket.binaryFrames()[0]!.buffer).getInt16(0, true)).toBe(Math.trunc(0.25 * 32767));
    expect(logLines().join("\n")).not.toContain("dg-key");
  });

  it.each([["auto"], [null]])("leaves the language out for %s", async (language) => {
    void connectDeepgram(options({ language }));
    await flush();
    expect(new URL(latest().url).searchParams.has("language")).toBe(false);
  });

  it("joins final results, hands each to the callback and ends at the final speech result after CloseStream", async () => {
    const segments: string[] = [];
    const connecting = connectDeepgram(options({ onInterim: (t: string) => segments.push(t) }));
    await flush();
    latest().open();
    const connection = await connecting;
    const socket = latest();
    const result = (transcript: string, is_final: boolean, speech_final = false) =>
      socket.reply({ type: "Results", is_final, speech_final, channel: { alternatives: [{ transcript }] } });
    result("hel", false);
    result("hello", true);
    result("", true);
    result("world", false);
    expect(segments).toEqual(["hello"]);
    transport.deliver("audio_chunk", chunk(100));
    const done = connection.finalize();
    expect(socket.binaryFrames().at(-1)!.length).toBe(960 * 2);
    expect(socket.textFrames()).toEqual([{ type: "CloseStream" }]);
    result("world again", true, true);
    await expect(done).resolves.toBe("hello world again");
    expect(segments).toEqual(["hello", "world again"]);
    expect(socket.closedByClient).toBe(true);
    expect(transport.listenerCount("audio_chunk")).toBe(0);
    await expect(connection.finalize()).resolves.toBe("hello world again");
    expect(socket.textFrames()).toHaveLength(1);
  });

  it("gives the finished text and the last interim text when no final result comes within 3 s", async () => {
    vi.useFakeTimers();
    const connecting = connectDeepgram(options());
    await vi.advanceTimersByTimeAsync(0);
    latest().open();
    const connection = await connecting;
    latest().reply({ type: "Results", is_final: true, channel: { alternatives: [{ transcript: "one" }] } });
    latest().reply({ type: "Results", is_final: false, channel: { alternatives: [{ transcript: "two" }] } });
    let text: string | null = null;
    void connection.finalize().then((t) => (text = t));
    await vi.advanceTimersByTimeAsync(2999);
    expect(text).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(text).toBe("one two");
  });

  it("ignores service errors and messages that are not JSON and keeps what it has", async () => {
    const connecting = connectDeepgram(options());
    await flush();
    latest().open();
    const connection = await connecting;
    latest().reply({ type: "Results", is_final: true, channel: { alternatives: [{ transcript: "kept" }] } });
    latest().reply({ type: "Error", description: "bad audio" });
    latest().onmessage?.({ data: "not json" });
    latest().serverClose();
    await expect(connection.finalize()).resolves.toBe("kept");
    expect(logLines().some((l) => l.includes("bad audio"))).toBe(true);
  });

  it("rejects the connect when the socket fails before it opened", async () => {
    const connecting = connectDeepgram(options());
    await flush();
    latest().fail();
    await expect(connecting).rejects.toThrow("WebSocket connection failed");
    expect(transport.listenerCount("audio_chunk")).toBe(0);
  });
});

describe("AssemblyAI", () => {
  it("drops audio from before the open, sends the key only in the socket URL and keeps the latest partial of a turn", async () => {
    const segments: string[] = [];
    const connecting = connectAssemblyAI({ apiKey: "aai-key", sampleRate: 16000, onInterim: (t) => segments.push(t) });
    transport.deliver("audio_chunk", chunk(1600));
    const socket = latest();
    expect(socket.url).toBe("wss://streaming.assemblyai.com/v3/ws?sample_rate=16000&token=aai-key");
    expect(socket.protocols).toBeUndefined();
    socket.open();
    const connection = await connecting;
    expect(socket.sent).toEqual([]);
    transport.deliver("audio_chunk", chunk(1600));
    expect(socket.binaryFrames().map((f) => f.length)).toEqual([1600 * 2]);
    expect(logLines().join("\n")).toContain("token=***");
    expect(logLines().join("\n")).not.toContain("aai-key");

    socket.reply({ type: "Turn", turn_order: 0, end_of_turn: false, transcript: "first" });
    socket.reply({ type: "Turn", turn_order: 0, end_of_turn: true, transcript: "First turn." });
    socket.reply({ type: "Turn", turn_order: 1, end_of_turn: false, transcript: "sec" });
    socket.reply({ type: "Turn", turn_order: 1, end_of_turn: false, transcript: "second one" });
    expect(segments).toEqual(["First turn."]);
    const done = connection.finalize();
    expect(socket.textFrames()).toEqual([{ type: "Terminate" }]);
    socket.serverClose();
    await expect(done).resolves.toBe("First turn. second one");
  });

  it("gives only the finished turns when the socket closed before the stop", async () => {
    const connecting = connectAssemblyAI({ apiKey: "k", sampleRate: 16000 });
    latest().open();
    const connection = await connecting;
    latest().reply({ type: "Turn", turn_order: 0, end_of_turn: true, transcript: "done" });
    latest().reply({ type: "Turn", turn_order: 1, end_of_turn: false, transcript: "half" });
    latest().serverClose();
    await expect(connection.finalize()).resolves.toBe("done");
    expect(latest().textFrames()).toEqual([]);
  });

  it("resolves the current text 2 s after Terminate when the socket stays open", async () => {
    vi.useFakeTimers();
    const connecting = connectAssemblyAI({ apiKey: "k", sampleRate: 16000 });
    latest().open();
    const connection = await connecting;
    latest().reply({ type: "Turn", turn_order: 3, end_of_turn: false, transcript: "pending words" });
    let text: string | null = null;
    void connection.finalize().then((t) => (text = t));
    await vi.advanceTimersByTimeAsync(1999);
    expect(text).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(text).toBe("pending words");
    expect(latest().closedByClient).toBe(true);
  });
});

describe("ElevenLabs", () => {
  let http: FakeHttp;
  beforeEach(() => {
    http = new FakeHttp(() => json(200, { token: "one/use+token" }));
    setProviderFetch({ native: http.fetch });
  });

  it.each([
    [44800, 44100],
    [16000, 16000],
    [19025, 16000], // a tie goes to the first rate
    [23025, 22050],
    [96000, 48000],
  ])("declares %i Hz as %i Hz", (rate, declared) => {
    expect(declaredElevenLabsRate(rate)).toBe(declared);
  });

  it("takes a single-use token, declares the nearest rate and commits the last frame of the final run", async () => {
    const segments: string[] = [];
    const connecting = connectElevenLabs({ apiKey: "xi-key", sampleRate: 44800, baseUrl: "http://127.0.0.1:9", onInterim: (t) => segments.push(t) });
    await flush();
    expect(http.requests[0]!.url).toBe("http://127.0.0.1:9/v1/single-use-token/realtime_scribe");
    expect(http.requests[0]!.method).toBe("POST");
    expect(http.requests[0]!.headers["xi-api-key"]).toBe("xi-key");
    const socket = latest();
    expect(socket.url).toBe(
      "ws://127.0.0.1:9/v1/speech-to-text/realtime?token=one%2Fuse%2Btoken&model_id=scribe_v2_realtime&audio_format=pcm_44100&commit_strategy=vad",
    );
    expect(logLines().some((l) => l.includes("Sample rate 44800 not supported, using 44100. Audio may be distorted."))).toBe(true);
    expect(logLines().join("\n")).not.toContain("one%2Fuse");
    socket.open();
    const connection = await connecting;
    transport.deliver("audio_chunk", chunk(4480 + 100));
    socket.reply({ message_type: "partial_transcript", text: "hel" });
    socket.reply({ message_type: "committed_transcript", text: "hello" });
    socket.reply({ type: "partial_transcript", text: "there" });
    const done = connection.finalize();
    const frames = socket.textFrames();
    expect(frames.map((f) => [f.message_type, f.commit, f.sample_rate])).toEqual([
      ["input_audio_chunk", false, 44100],
      ["input_audio_chunk", true, 44100],
    ]);
    expect(atob(String(frames[1]!.audio_base_64)).length).toBe(896 * 2);
    socket.reply({ message_type: "committed_transcript", text: "there" });
    await expect(done).resolves.toBe("hello there");
    expect(segments).toEqual(["hello", "there"]);
  });

  it("waits 6 s for a commit when the final run had nothing to send, also after the socket closed", async () => {
    vi.useFakeTimers();
    const connecting = connectElevenLabs({ apiKey: "k", sampleRate: 16000 });
    await vi.advanceTimersByTimeAsync(0);
    latest().open();
    const connection = await connecting;
    latest().reply({ message_type: "partial_transcript", text: "unfinished" });
    let text: string | null = null;
    void connection.finalize().then((t) => (text = t));
    expect(latest().textFrames()).toEqual([]);
    latest().serverClose();
    await vi.advanceTimersByTimeAsync(5999);
    expect(text).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(text).toBe("unfinished");
  });

  it("fails the connect with the token service's status and reply", async () => {
    http = new FakeHttp(() => new Response("invalid key", { status: 401 }));
    setProviderFetch({ native: http.fetch });
    await expect(connectElevenLabs({ apiKey: "k", sampleRate: 16000 })).rejects.toThrow(
      "Failed to get ElevenLabs token: 401 invalid key",
    );
    expect(sockets).toEqual([]);
  });
});

describe("streaming sessions", () => {
  const store = () => {
    const s = createAppStore({ persists: false });
    s.setState((d) => void (d.dictationLanguageOverride = "fr"));
    return s;
  };

  it("reports a session that never connected, without transcribing the recording another way", async () => {
    const session = new AssemblyAIStreamingSession({ apiKey: "k" });
    const starting = session.onRecordingStart(16000);
    latest().fail();
    await starting;
    const outcome = await session.finalize();
    expect(outcome).toEqual({
      rawTranscript: null,
      metadata: { inferenceDevice: "API • AssemblyAI (Streaming)", transcriptionMode: "api" },
      warnings: ["AssemblyAI streaming session was not established"],
    });
    expect(logLines().some((l) => l.includes("[AssemblyAI] Failed to start streaming: WebSocket connection failed"))).toBe(true);
  });

  it("starts Deepgram without waiting for the socket, with the recording's language, and finalize waits for it", async () => {
    const session = new DeepgramStreamingSession(store(), { apiKey: "k", baseUrl: "http://127.0.0.1:5" });
    const segments: string[] = [];
    session.setInterimResultCallback((t) => segments.push(t));
    await session.onRecordingStart(16000);
    await flush();
    const socket = latest();
    expect(new URL(socket.url).searchParams.get("language")).toBe("fr");
    const finished = session.finalize();
    socket.open();
    await flush();
    socket.reply({ type: "Results", is_final: true, speech_final: true, channel: { alternatives: [{ transcript: "bonjour" }] } });
    const outcome = await finished;
    expect(outcome.rawTranscript).toBe("bonjour");
    expect(outcome.metadata).toMatchObject({ inferenceDevice: "API • Deepgram (Streaming)", transcriptionMode: "api" });
    expect(outcome.metadata.transcriptionDurationMs).toBeGreaterThanOrEqual(0);
    expect(outcome.warnings).toEqual([]);
    expect(segments).toEqual(["bonjour"]);
  });

  it("gives a null transcript for an empty stream", async () => {
    setProviderFetch({ native: new FakeHttp(() => json(200, { token: "t" })).fetch });
    const session = new ElevenLabsStreamingSession({ apiKey: "k" });
    const starting = session.onRecordingStart(16000);
    await flush();
    latest().open();
    await starting;
    latest().serverClose();
    const outcome = await session.finalize();
    expect(outcome.rawTranscript).toBeNull();
    expect(outcome.warnings).toEqual([]);
  });

  it("closes a socket whose connect finishes after the recording was cleaned up", async () => {
    const session = new AssemblyAIStreamingSession({ apiKey: "k" });
    const starting = session.onRecordingStart(16000);
    await session.cleanup();
    latest().open();
    await starting;
    expect(latest().closedByClient).toBe(true);
    expect(transport.listenerCount("audio_chunk")).toBe(0);
    await session.cleanup();
  });
});
