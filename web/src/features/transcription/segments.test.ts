import { describe, expect, it } from "vitest";
import {
  SegmentedBatchTranscriber,
  findSegmentOverlap,
  mergeSegmentTranscripts,
  splitIntoOverlappingSegments,
  type BatchResult,
  type TranscribeArgs,
} from "./segments";
import golden from "./golden/upload_segments.json";

const RATE = 100;

describe("splitIntoOverlappingSegments", () => {
  it.each([
    // samples, expected [start, end) of each segment (60 s segments, 5 s overlap, 100 Hz)
    [6000, [[0, 6000]]],
    [6001, [[0, 6000], [5500, 6001]]],
    [12000, [[0, 6000], [5500, 11500], [11000, 12000]]],
    [11500, [[0, 6000], [5500, 11500]]],
  ])("cuts %i samples into the expected windows", (count, windows) => {
    const samples = Float32Array.from({ length: count }, (_, i) => i);
    const segments = splitIntoOverlappingSegments(samples, RATE, 60, 5);
    expect(segments.map((s) => [s[0], s[s.length - 1]! + 1])).toEqual(windows);
  });

  it("refuses an overlap as long as the segment", () => {
    expect(() => splitIntoOverlappingSegments(new Float32Array(10), RATE, 5, 5)).toThrow(
      "Overlap duration must be less than segment duration",
    );
  });
});

describe("mergeSegmentTranscripts", () => {
  it.each([
    ["no texts", [], ""],
    ["one text as it is", ["  hello  "], "  hello  "],
    ["no overlap keeps both whole", ["the cat sat", "on a warm mat"], "the cat sat on a warm mat"],
    ["an exact repeat at the seam is dropped from the second", ["we met at the old station", "the old station was closed"], "we met at the old station was closed"],
    ["a word cut at the seam gives way to the whole word", ["please send the docu", "document to me"], "please send the document to me"],
    ["punctuation and case do not hide a repeat", ["It was late. We went home", "we went home, tired"], "It was late. We went home tired"],
    ["an empty first text gives the second", ["  ", "second part"], "second part"],
    ["an empty second text gives the first", ["first part", ""], "first part"],
    ["three segments fold left", ["one two three four", "three four five six", "five six seven"], "one two three four five six seven"],
  ])("%s", (_name, texts, expected) => {
    expect(mergeSegmentTranscripts(texts as string[])).toBe(expected);
  });

  it.each([
    // A's tail is only like B's head: the longer match wins and A's tail goes.
    ["we waited at the stations", "the station was cold today", { keep: 3, skip: 0 }],
    // An equal-length near repeat counts as exact: A stays, B's repeat goes.
    ["we walked to the north gate", "north gates were open", { keep: 6, skip: 2 }],
  ])("finds the overlap of %j and %j", (a, b, expected) => {
    expect(findSegmentOverlap(a.split(" "), b.split(" "))).toEqual(expected);
  });
});

class ScriptedTranscriber extends SegmentedBatchTranscriber {
  calls: { start: number; length: number }[] = [];
  inFlight = 0;
  maxInFlight = 0;
  failAt: number | null = null;

  constructor(group: number) {
    super();
    this.groupSize = group;
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const index = this.calls.length;
    this.calls.push({ start: args.samples[0]!, length: args.samples.length });
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    // Later segments answer first, so order must come from the segment index.
    await new Promise((resolve) => setTimeout(resolve, 10 - index));
    this.inFlight--;
    if (index === this.failAt) throw new Error(`segment ${index} failed`);
    return { text: `s${index}`, metadata: { modelSize: `m${index}` } };
  }
}

describe("SegmentedBatchTranscriber", () => {
  const fiveMinutes = Float32Array.from({ length: 300 * RATE }, (_, i) => i);
  const args = (samples: Float32Array) => ({ samples, sampleRate: RATE, prompt: "", language: "en" });

  it("returns nothing without calling the provider for an empty recording", async () => {
    const t = new ScriptedTranscriber(3);
    expect(await t.transcribeAudio(args(new Float32Array(0)))).toEqual({ text: "", metadata: null });
    expect(t.calls).toHaveLength(0);
  });

  it("sends six segments three at a time, merges in order and keeps the first metadata", async () => {
    const t = new ScriptedTranscriber(3);
    const result = await t.transcribeAudio(args(fiveMinutes));
    expect(t.calls.map((c) => c.start)).toEqual([0, 5500, 11000, 16500, 22000, 27500]);
    expect(t.maxInFlight).toBe(3);
    expect(result).toEqual({ text: "s0 s1 s2 s3 s4 s5", metadata: { modelSize: "m0" } });
  });

  it("sends segments one at a time with a group of one", async () => {
    const t = new ScriptedTranscriber(1);
    await t.transcribeAudio(args(fiveMinutes));
    expect(t.maxInFlight).toBe(1);
  });

  it("fails the whole call when one segment fails", async () => {
    const t = new ScriptedTranscriber(3);
    t.failAt = 4;
    await expect(t.transcribeAudio(args(fiveMinutes))).rejects.toThrow("segment 4 failed");
  });
});

// The native recorder encodes each segment while the recording is made and
// serves an upload whose samples are exactly one of them; both sides are
// held to the same windows of the capture.
describe("the windows the native recorder encodes while recording", () => {
  class WindowRecorder extends SegmentedBatchTranscriber {
    windows: number[][] = [];
    async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
      const start = args.samples.byteOffset / Float32Array.BYTES_PER_ELEMENT;
      this.windows.push([start, start + args.samples.length]);
      return { text: "", metadata: null };
    }
  }

  it.each(golden.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const t = new WindowRecorder();
    await t.transcribeAudio({ samples: new Float32Array(c.samples), sampleRate: c.rate, prompt: "", language: "en" });
    expect(t.windows).toEqual(c.windows);
  });
});
