import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { convertFloat32ToRoundedPCM16, resampleTo16k } from "../transcription/audio";
import { GATHER_INTERVAL_MS, RecordingGatherer, wholeRecording } from "./gathered-recording";

// The recorder as the native commands answer for it: one recording at a
// time with an id, read and stopped from where the page says it is, and
// from the start for another recording or an offset it does not have.
class Recorder {
  id = 0;
  lastId = 0;
  rate = 0;
  samples: number[] = [];

  constructor(transport: FakeTransport) {
    transport.replies.set("read_recording", (args: { recordingId?: number; offset?: number }) => {
      if (!this.id) return { samples: new Float32Array(0), sampleRate: 0, recordingId: 0, offset: 0 };
      return this.slice(args);
    });
    transport.replies.set("stop_recording", (args: { recordingId?: number; offset?: number }) => {
      if (!this.id) return { samples: new Float32Array(0), sampleRate: 0 };
      const whole = { samples: Float32Array.from(this.samples), sampleRate: this.rate, recordingId: this.id, offset: 0 };
      const reply = args.recordingId === undefined ? whole : this.slice(args);
      this.id = 0;
      return reply;
    });
  }

  start(rate = 48000): void {
    this.id = ++this.lastId;
    this.rate = rate;
    this.samples = [];
  }

  // `count` more samples, none of them equal to an earlier one.
  record(count: number): void {
    const at = this.samples.length + this.lastId * 1_000_000;
    for (let i = 0; i < count; i += 1) this.samples.push(Math.fround(Math.sin(at + i) / 3));
  }

  private slice(args: { recordingId?: number; offset?: number }) {
    const offset = args.offset ?? 0;
    const from = args.recordingId === this.id && offset <= this.samples.length ? offset : 0;
    return { samples: Float32Array.from(this.samples.slice(from)), sampleRate: this.rate, recordingId: this.id, offset: from };
  }
}

let transport: FakeTransport;
let recorder: Recorder;
let gatherer: RecordingGatherer;

beforeEach(() => {
  vi.useFakeTimers();
  transport = new FakeTransport("main");
  setTransport(transport);
  recorder = new Recorder(transport);
  gatherer = new RecordingGatherer();
});

afterEach(() => {
  vi.useRealTimers();
});

// Lets `reads` reads happen, recording `perRead` samples before each.
async function speak(reads: number, perRead: number): Promise<void> {
  for (let i = 0; i < reads; i += 1) {
    recorder.record(perRead);
    await vi.advanceTimersByTimeAsync(GATHER_INTERVAL_MS);
  }
}

function stopArgs(): unknown[] {
  return transport.callsTo("stop_recording");
}

describe("the gathered recording", () => {
  it("stops with only the samples the page lacks and gives the whole recording, sample for sample", async () => {
    recorder.start();
    gatherer.start();
    await speak(4, 24000);
    expect(gatherer.holding()).toEqual({ recordingId: 1, length: 96000 });
    recorder.record(1234);
    const expected = [...recorder.samples];

    const audio = await gatherer.stop();
    expect(stopArgs()).toEqual([{ recordingId: 1, offset: 96000 }]);
    expect(audio.sampleRate).toBe(48000);
    expect(audio.samples).toBeInstanceOf(Float32Array);
    expect(Array.from(audio.samples)).toEqual(expected);
    // The recording is named, so the upload and the store need not send it back.
    expect(Object.keys(audio).sort()).toEqual(["recordingId", "sampleRate", "samples"]);
    expect(audio.recordingId).toBe(1);
    // Nothing reads after the stop.
    const reads = transport.callsTo("read_recording").length;
    await vi.advanceTimersByTimeAsync(GATHER_INTERVAL_MS * 3);
    expect(transport.callsTo("read_recording")).toHaveLength(reads);
  });

  it.each([
    ["a stop before the first read", () => Promise.resolve()],
    [
      "a recorder that cannot be read",
      async () => {
        transport.replies.delete("read_recording");
        await speak(2, 1000);
      },
    ],
  ])("after %s asks for the whole recording and gives it as it came", async (_, between) => {
    recorder.start(16000);
    gatherer.start();
    recorder.record(500);
    await between();
    const expected = [...recorder.samples];
    const audio = await gatherer.stop();
    expect(stopArgs()).toEqual([{}]);
    expect(Array.from(audio.samples)).toEqual(expected);
    expect(audio.sampleRate).toBe(16000);
  });

  it("starts over when the recorder holds another recording, and never joins the two", async () => {
    recorder.start();
    gatherer.start();
    await speak(2, 8000);
    // The recording was stopped elsewhere (another caller, a device change)
    // and a new one runs.
    recorder.start(44100);
    await speak(1, 3000);
    expect(gatherer.holding()).toEqual({ recordingId: 2, length: 3000 });
    recorder.record(700);
    const expected = [...recorder.samples];
    const audio = await gatherer.stop();
    expect(stopArgs()).toEqual([{ recordingId: 2, offset: 3000 }]);
    expect(Array.from(audio.samples)).toEqual(expected);
    expect(audio.sampleRate).toBe(44100);
  });

  it("drops a read still on its way at the stop, and the next recording gathers from its own start", async () => {
    recorder.start();
    gatherer.start();
    await speak(1, 4000);
    let answer: () => void = () => undefined;
    const late = recorder.samples.length;
    transport.replies.set("read_recording", () => new Promise((resolve) => (answer = () => resolve({ samples: new Float32Array(10), sampleRate: 48000, recordingId: 1, offset: late }))));
    recorder.record(2000);
    await vi.advanceTimersByTimeAsync(GATHER_INTERVAL_MS);
    const first = [...recorder.samples];
    const audio = await gatherer.stop();
    expect(Array.from(audio.samples)).toEqual(first);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(gatherer.holding()).toBeNull();

    recorder = Object.assign(new Recorder(transport), { lastId: 1 });
    recorder.start();
    gatherer.start();
    await speak(2, 100);
    const second = await gatherer.stop();
    expect(stopArgs().at(-1)).toEqual({ recordingId: 2, offset: 200 });
    expect(Array.from(second.samples)).toEqual(recorder.samples);
  });

  it("keeps gathering the same recording across a second start", async () => {
    recorder.start();
    gatherer.start();
    await speak(2, 1000);
    gatherer.start();
    await speak(1, 1000);
    expect(gatherer.holding()).toEqual({ recordingId: 1, length: 3000 });
    const audio = await gatherer.stop();
    expect(Array.from(audio.samples)).toEqual(recorder.samples);
  });

  it("stops gathering once nothing records, and a stop then answers no samples at rate 0", async () => {
    recorder.start();
    gatherer.start();
    await speak(1, 1000);
    recorder.id = 0;
    await speak(3, 0);
    expect(transport.callsTo("read_recording")).toHaveLength(2);
    expect(gatherer.holding()).toBeNull();
    const audio = await gatherer.stop();
    expect(stopArgs()).toEqual([{}]);
    expect(audio.samples).toHaveLength(0);
    expect(audio.sampleRate).toBe(0);
  });

  it("passes a stop's error on", async () => {
    recorder.start();
    gatherer.start();
    await speak(1, 1000);
    transport.replies.set("stop_recording", () => {
      throw "stream play: device gone";
    });
    await expect(gatherer.stop()).rejects.toBe("stream play: device gone");
  });
});

describe("what the uploads make of a gathered recording", () => {
  it.each([
    [16000, true],
    [48000, true],
    [32000, true],
    [44100, false],
  ])("at %i Hz is what the whole gives, made while reading: %s", async (rate, ahead) => {
    recorder.start(rate);
    gatherer.start();
    // Reads of sizes that are no whole multiple of the rate's groups.
    for (const count of [8000, 7001, 12345]) {
      recorder.record(count);
      await vi.advanceTimersByTimeAsync(GATHER_INTERVAL_MS);
    }
    recorder.record(778);
    const audio = await gatherer.stop();
    const samples = audio.samples as Float32Array;
    // The whole, and a segment that starts on a multiple of the group.
    const parts = [samples, samples.subarray(6000, 24000)];
    const made = parts.map((part) => convertFloat32ToRoundedPCM16(resampleTo16k(part, rate)));
    parts.forEach((part, i) => {
      const fresh = Float32Array.from(part);
      expect(Array.from(resampleTo16k(part, rate))).toEqual(Array.from(resampleTo16k(fresh, rate)));
      expect(Array.from(made[i]!)).toEqual(Array.from(convertFloat32ToRoundedPCM16(resampleTo16k(fresh, rate))));
    });
    // Made ahead, the whole and its segment are views of one kept rounding.
    expect(made[0]!.buffer === made[1]!.buffer).toBe(ahead);
  });
});

describe("wholeRecording", () => {
  const held = { recordingId: 3, blocks: [Float32Array.of(1, 2), Float32Array.of(3)], length: 3 };
  it.each([
    ["another recording", { samples: Float32Array.of(4), sampleRate: 16000, recordingId: 4, offset: 3 }],
    ["another offset", { samples: Float32Array.of(4), sampleRate: 16000, recordingId: 3, offset: 2 }],
    ["nothing held", { samples: Float32Array.of(4), sampleRate: 16000, recordingId: 3, offset: 3 }, null],
  ])("refuses a tail that continues %s", (_, reply, own: typeof held | null = held) => {
    expect(() => wholeRecording(own, reply)).toThrow(/do not continue/);
  });
  it("joins the held blocks and the tail, and takes a reply from 0 as the whole", () => {
    expect(Array.from(wholeRecording(held, { samples: Float32Array.of(4, 5), sampleRate: 16000, recordingId: 3, offset: 3 }).samples)).toEqual([1, 2, 3, 4, 5]);
    expect(Array.from(wholeRecording(held, { samples: Float32Array.of(9), sampleRate: 16000, recordingId: 4, offset: 0 }).samples)).toEqual([9]);
  });
});
