import { describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { storedPCM16, storeRecordingAudio } from "./audio";

const int16s = (bytes: Uint8Array) => Array.from(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2));

describe("the stored form of a recording", () => {
  it("is 16 kHz 16-bit PCM made straight from the typed samples", () => {
    const cases: { name: string; rate: number; samples: number[]; pcm: number[] }[] = [
      { name: "16 kHz is only converted, clamped", rate: 16000, samples: [0.5, -0.5, 2, -3], pcm: [16383, -16384, 32767, -32768] },
      { name: "fractions drop toward zero, NaN is silence", rate: 16000, samples: [0.99999, -0.99999, -0.00001, NaN], pcm: [32766, -32767, 0, 0] },
      { name: "a 48 kHz block average is clamped and truncated", rate: 48000, samples: [2, 2, 2, 0.5, 0.5, NaN], pcm: [32767, 0] },
      { name: "48 kHz averages blocks of three, a rest is dropped", rate: 48000, samples: [0.3, 0.6, 0.9, -1, -1, -1, 0.1], pcm: [19660, -32768] },
      { name: "32 kHz averages pairs", rate: 32000, samples: [1, 0, -0.25, -0.25], pcm: [16383, -8192] },
      { name: "44.1 kHz interpolates between neighbours", rate: 44100, samples: [0, 0.1, 0.2, 0.4, 0, 0], pcm: [0, 11509] },
      { name: "no rate keeps the samples as they are", rate: 0, samples: [0.25], pcm: [8191] },
      { name: "nothing recorded", rate: 48000, samples: [], pcm: [] },
    ];
    for (const c of cases) expect(int16s(storedPCM16(new Float32Array(c.samples), c.rate)), c.name).toEqual(c.pcm);
  });
});

describe("storing a recording", () => {
  let transport: FakeTransport;
  withFakeTransport((fresh) => (transport = fresh));
  const snapshot = { filePath: "/audio/t1.wav", durationMs: 250 };
  const samples = new Float32Array(12000).fill(0.25);

  it("names a recording the native side holds and sends no samples", async () => {
    transport.replies.set("store_transcription_audio_pcm16", () => snapshot);
    expect(await storeRecordingAudio("t1", { sampleRate: 48000, recordingId: 3, length: samples.length })).toEqual(snapshot);
    const [call] = transport.calls.filter((c) => c.command === "store_transcription_audio_pcm16");
    expect((call!.args as Uint8Array).length).toBe(0);
    expect(call!.options).toEqual({ headers: { "x-transcription-id": "t1", "x-recording-id": "3" } });
  });

  it("sends the 16 kHz samples when no recording is named or the named one is no longer held", async () => {
    transport.replies.set("store_transcription_audio_pcm16", (args: Uint8Array) => {
      if (args.length === 0) throw "Recording 3 is no longer held";
      return snapshot;
    });
    for (const recordingId of [undefined, 3]) {
      transport.calls.length = 0;
      expect(await storeRecordingAudio("t1", { samples, sampleRate: 48000, recordingId })).toEqual(snapshot);
      const sent = transport.calls.filter((c) => c.command === "store_transcription_audio_pcm16").at(-1)!;
      expect((sent.args as Uint8Array).length).toBe(4000 * 2);
      expect(sent.options).toEqual({ headers: { "x-transcription-id": "t1", "x-sample-rate": "16000" } });
    }
  });

  it("fails with the native side's words when it no longer holds a recording the page has no samples of", async () => {
    transport.replies.set("store_transcription_audio_pcm16", () => {
      throw "Recording 3 is no longer held";
    });
    await expect(storeRecordingAudio("t1", { sampleRate: 48000, recordingId: 3, length: 12000 })).rejects.toBe("Recording 3 is no longer held");
    expect(transport.calls.filter((c) => c.command === "store_transcription_audio_pcm16")).toHaveLength(1);
  });
});
