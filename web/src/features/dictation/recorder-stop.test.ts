import { describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { recordedLength, recordedSamples } from "../transcription/recorded-audio";
import { GroqBatchTranscriber } from "../transcription/providers/groq";
import { stopRecorder, stopRecorderWithSamples } from "./recorder-stop";

// The native recorder as the commands answer for it: the stop names the
// recording unless asked for the samples, and a stopped recording stays
// readable by its id while it is held.
function nativeRecorder(transport: FakeTransport, samples: Float32Array, rate = 48000) {
  let held = true;
  transport.replies.set("stop_recording", (args: { withSamples?: boolean } | undefined) => ({
    samples: args?.withSamples === false ? new Float32Array(0) : samples,
    sampleRate: rate,
    recordingId: 9,
    offset: 0,
    length: samples.length,
  }));
  transport.replies.set("read_recording", (args: { recordingId: number; offset: number }) =>
    held && args.recordingId === 9
      ? { samples: samples.subarray(args.offset), sampleRate: rate, recordingId: 9, offset: args.offset }
      : { samples: new Float32Array(0), sampleRate: 0, recordingId: 0, offset: 0 },
  );
  return { letGo: () => (held = false) };
}

const spoken = Float32Array.from({ length: 4800 }, (_, i) => Math.fround(Math.sin(i / 9) / 2));

describe("the recorder's stop", () => {
  let transport: FakeTransport;
  withFakeTransport((fresh) => (transport = fresh));

  it("names the recording on a dictation's stop and gives the whole recording to a caller that plays it back", async () => {
    nativeRecorder(transport, spoken);
    const named = await stopRecorder();
    expect(named).toEqual({ sampleRate: 48000, recordingId: 9, length: 4800 });
    expect(recordedLength(named)).toBe(4800);
    const whole = await stopRecorderWithSamples();
    expect(Array.from(whole.samples!)).toEqual(Array.from(spoken));
    expect(transport.callsTo("stop_recording")).toEqual([{ withSamples: false }, {}]);
  });

  it("answers a stop without a recording as nothing recorded, whatever the form", async () => {
    const nothing = { samples: new Float32Array(0), sampleRate: 0 };
    transport.replies.set("stop_recording", () => nothing);
    const audio = await stopRecorder();
    expect(recordedLength(audio)).toBe(0);
    expect(audio.sampleRate).toBe(0);
  });

  it("reads a named recording's samples once, however many ask, and fails in words once it is let go", async () => {
    const native = nativeRecorder(transport, spoken);
    const audio = await stopRecorder();
    const [a, b] = await Promise.all([recordedSamples(audio), recordedSamples(audio)]);
    expect(Array.from(a)).toEqual(Array.from(spoken));
    expect(b).toBe(a);
    expect(transport.callsTo("read_recording")).toEqual([{ recordingId: 9, offset: 0 }]);
    native.letGo();
    const later = await stopRecorder();
    await expect(recordedSamples(later)).rejects.toThrow("Recording 9 is no longer held");
  });

  it("uploads a named recording by ranges without reading its samples, and reads them only when the native side let it go", async () => {
    const long = Float32Array.from({ length: 16000 * 130 }, (_, i) => (i % 100) / 1000);
    const native = nativeRecorder(transport, long, 16000);
    const timing = { transcript: "part", buildBodyMs: 1, uploadMs: 1, processingMs: 1, readResponseMs: 1, totalMs: 4, audioSizeBytes: 10 };
    let heldNow = true;
    transport.replies.set("groq_stt_with_timing", (args: { recordingId?: number }) => {
      if (args.recordingId !== undefined && !heldNow) throw "[STT-04] Recording 9 is no longer held";
      return timing;
    });
    const audio = await stopRecorder();
    const groq = new GroqBatchTranscriber("gsk");
    const args = { sampleRate: 16000, prompt: "", language: "en" };
    const whole = { ...args, length: recordedLength(audio), recording: { id: 9, start: 0 }, samples: (s: number, e: number) => recordedSamples(audio).then((all) => all.subarray(s, e)) };
    await groq.transcribeRecording(whole);
    const named = transport.callsTo("groq_stt_with_timing") as { sampleStart: number; sampleEnd: number }[];
    expect(named.map((c) => [c.sampleStart, c.sampleEnd])).toEqual([
      [0, 960000],
      [880000, 1840000],
      [1760000, 2080000],
    ]);
    expect(transport.callsTo("read_recording")).toHaveLength(0);

    heldNow = false;
    native.letGo();
    transport.calls.length = 0;
    await expect(groq.transcribeRecording({ ...whole, length: 16000 })).rejects.toThrow("Recording 9 is no longer held");
    expect(transport.callsTo("read_recording")).toHaveLength(1);
  });
});
