import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { createAppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { convertFloat32ToPCM16 } from "../audio";
import { CONTINUOUS_PATH, FakeAzureSpeech, sameBytes } from "../../../test/azure-speech-fake";
import { createAzureStreamingSession } from "./azure";
import { AzureStreamingSession } from "./session";

const KEY = "az-key-0123";
const RATE = 16000;
let fake: FakeAzureSpeech;
let transport: FakeTransport;

const logLines = () => transport.callsTo("plugin:log|log").map((c) => String(c.message));
// 100 ms blocks of a ramp; the first holds values beyond full scale.
const blocks = (count: number) =>
  Array.from({ length: count }, (_, b) => {
    const block = Float32Array.from({ length: RATE / 10 }, (_, i) => ((b * 37 + i) % 200) / 100 - 1);
    if (b === 0) block.set([2, -2, 1, -1, 0.5, -0.5]);
    return block;
  });

// The time between two of the recorder's chunks.
const pause = () => new Promise((resolve) => setTimeout(resolve, 30));

async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

beforeEach(async () => {
  transport = new FakeTransport();
  setTransport(transport);
  fake = await FakeAzureSpeech.start(KEY);
});

afterEach(async () => {
  await fake.stop();
  setTransport(null);
});

const options = (apiKey = KEY) => ({
  apiKey,
  region: "westeurope",
  baseUrl: fake.baseUrl,
  locale: "de-DE",
  sampleRate: RATE,
  prompt: "Razuva, Ada",
});

describe("Azure's continuous recogniser", () => {
  it("streams clamped 16-bit PCM at the recorder's rate and appends the recognised phrases in order", async () => {
    fake.script = [{ afterBytes: RATE * 2, text: "first phrase." }];
    fake.finalText = "second phrase.";
    const connection = await createAzureStreamingSession(options());
    const written = blocks(15);
    // Paced as a recorder's chunks come: written all at once before the
    // recogniser started, they keep its reading of the replies waiting.
    for (const block of written) {
      connection.writeAudioChunk(block);
      await pause();
    }
    await until(() => fake.streams[0]?.pcm.length === RATE * 3, "all audio reached the service");

    expect(await connection.finalize()).toBe("first phrase. second phrase.");
    const [stream] = fake.streams;
    expect(stream!.path).toBe(CONTINUOUS_PATH);
    expect(stream!.query.get("language")).toBe("de-DE");
    expect(stream!.phrases).toEqual(["Razuva", "Ada"]);
    expect(stream!.format).toEqual({ rate: RATE, bits: 16, channels: 1 });
    const pcm = new Int16Array(stream!.pcm.buffer, stream!.pcm.byteOffset, 6);
    expect(Array.from(pcm)).toEqual([32767, -32768, 32767, -32768, 16383, -16384]);
    const sent = new Uint8Array(written.flatMap((block) => Array.from(convertFloat32ToPCM16(block))));
    expect(sameBytes(stream!.pcm, sent)).toBe(true);
    expect(stream!.ended).toBe(true);

    // After the stop: nothing more is written and the text stays.
    connection.writeAudioChunk(written[0]!);
    expect(logLines()).toContain("[Azure Streaming] Attempted to write chunk after finalization");
    expect(await connection.finalize()).toBe("first phrase. second phrase.");
    expect(fake.streams[0]!.pcm.length).toBe(RATE * 3);
    connection.cleanup();
  });

  it("fails its finalize with the details when the service refused the key", async () => {
    const connection = await createAzureStreamingSession(options("wrong"));
    connection.writeAudioChunk(blocks(1)[0]!);
    await until(() => fake.refused > 0, "the key was tried");
    await expect(connection.finalize()).rejects.toThrow(/^Azure recognition failed: .+/);
    expect(fake.streams).toEqual([]);
  });
});

describe("AzureStreamingSession", () => {
  function session(apiKey: string, baseUrl: string) {
    const store = createAppStore({ persists: false });
    return new AzureStreamingSession(store, { apiKey, baseUrl, azureRegion: "westeurope" });
  }

  it("writes the recorder's chunks while recording and gives the text at the stop", async () => {
    fake.finalText = "streamed words";
    const s = session(KEY, fake.baseUrl);
    expect(s.supportsStreaming()).toBe(false);
    await s.onRecordingStart(RATE);
    for (const block of blocks(5)) {
      transport.deliver("audio_chunk", { samples: Array.from(block) });
      await pause();
    }
    await until(() => fake.streams[0]?.pcm.length === (RATE / 10) * 5 * 2, "the chunks reached the service");

    const outcome = await s.finalize();
    expect(outcome.rawTranscript).toBe("streamed words");
    expect(outcome.warnings).toEqual([]);
    expect(outcome.metadata).toMatchObject({ inferenceDevice: "API • Azure (Streaming)", transcriptionMode: "api" });
    expect(outcome.metadata.transcriptionDurationMs).toBeGreaterThanOrEqual(0);
    expect(fake.streams[0]!.query.get("language")).toBe("en-US");
    expect(fake.streams[0]!.phrases).toContain("Lorvo");
    expect(transport.listenerCount("audio_chunk")).toBe(0);
    await s.cleanup();
  });

  it("reports a refused key as a failed transcription, not as an empty success", async () => {
    const s = session("wrong", fake.baseUrl);
    await s.onRecordingStart(RATE);
    transport.deliver("audio_chunk", { samples: Array.from(blocks(1)[0]!) });
    await until(() => fake.refused > 0, "the key was tried");
    const outcome = await s.finalize();
    expect(outcome.rawTranscript).toBeNull();
    expect(outcome.warnings).toHaveLength(1);
    expect(outcome.warnings[0]).toMatch(/^Azure recognition failed: .+/);
  });

  it("says the session was not established when the recogniser could not start", async () => {
    const s = session(KEY, "not a host");
    await s.onRecordingStart(RATE);
    const outcome = await s.finalize();
    expect(outcome).toEqual({
      rawTranscript: null,
      metadata: { inferenceDevice: "API • Azure (Streaming)", transcriptionMode: "api" },
      warnings: ["Azure streaming session was not established"],
    });
    expect(logLines().some((line) => line.startsWith("[Azure] Failed to start streaming:"))).toBe(true);
  });
});
