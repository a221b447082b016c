import { describe, expect, it } from "vitest";
import { inspectWavForTest } from "./wav-inspect";
import golden from "./golden/upload_pcm16.json";
import {
  convertFloat32ToBase64PCM16,
  convertFloat32ToPCM16,
  convertFloat32ToRoundedPCM16,
  createStreamDecimator,
  encodeWav16,
  resampleTo16k,
} from "./audio";

const f32 = (...values: number[]) => Float32Array.from(values);
const int16s = (bytes: Uint8Array) => Array.from(new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)));

describe("resampleTo16k", () => {
  it.each([
    ["an absent rate", f32(1, 2, 3), 0, [1, 2, 3]],
    ["16 kHz", f32(1, 2, 3), 16000, [1, 2, 3]],
    ["48 kHz averages blocks of three and drops the rest", f32(0, 3, 6, 9, 9, 9, 1), 48000, [3, 9]],
    ["32 kHz averages pairs", f32(1, 3, 5, 7), 32000, [2, 6]],
    ["24 kHz interpolates at 1.5-sample steps", f32(0, 1, 2, 3, 4, 5), 24000, [0, 1.5, 3, 4.5]],
    ["22.05 kHz interpolates at its own ratio", f32(0, 2, 4), 22050, [0, 2.75625]],
  ])("%s", (_name, samples, rate, expected) => {
    const out = Array.from(resampleTo16k(samples, rate));
    expect(out.length).toBe(expected.length);
    out.forEach((value, i) => expect(value).toBeCloseTo(expected[i]!, 5));
  });
});

describe("PCM16", () => {
  it("clamps, scales negatives by 32768 and positives by 32767, truncating toward zero", () => {
    expect(int16s(convertFloat32ToPCM16(f32(-2, -1, -0.5, 0, 0.5, 1, 3, 0.99999, -0.99999, -0.00001, NaN)))).toEqual([
      -32768, -32768, -16384, 0, 16383, 32767, 32767, 32766, -32767, 0, 0,
    ]);
  });

  it("rounds for the cloud service", () => {
    expect(int16s(convertFloat32ToRoundedPCM16(f32(0.5, -0.5, 1.2, -1.2, 0.99999, -0.00001, NaN)))).toEqual([
      16384, -16383, 32767, -32768, 32767, 0, 0,
    ]);
  });

  it("rounds every sample as Math.round does, halves and negatives included", () => {
    const values: number[] = [-0, Infinity, -Infinity];
    // Either side of each half-way point, and random samples over the range.
    for (let k = -32769; k <= 32768; k += 7) {
      const half = (k + 0.5) / 32767;
      values.push(half, Math.fround(half) + 1e-9, Math.fround(half) - 1e-9);
    }
    let seed = 7;
    for (let i = 0; i < 20000; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      values.push((seed / 2147483648) * 2.4 - 1.2);
    }
    const samples = Float32Array.from(values);
    const expected = Array.from(samples, (x) => {
      const value = Math.round(x * 32767);
      return Number.isNaN(value) ? 0 : Math.min(32767, Math.max(-32768, value)) | 0;
    });
    expect(int16s(convertFloat32ToRoundedPCM16(samples))).toEqual(expected);
  });

  it("encodes Base64 of the little-endian bytes", () => {
    expect(convertFloat32ToBase64PCM16(f32(1, -1))).toBe(btoa(String.fromCharCode(0xff, 0x7f, 0x00, 0x80)));
  });

  it("writes a 44-byte WAV header that matches its data", () => {
    const wav = encodeWav16(f32(0, 0.25, -0.25), 16000);
    expect(inspectWavForTest(wav)).toEqual({ riff: "RIFF", wave: "WAVE", size: 36 + 6, format: 1, channels: 1, rate: 16000, byteRate: 32000, align: 2, bits: 16, data: 6 });
  });
});

describe("createStreamDecimator", () => {
  it("averages whole blocks across chunk borders", () => {
    const decimate = createStreamDecimator(3);
    expect(Array.from(decimate(f32(3, 3, 3, 6)))).toEqual([3]);
    expect(Array.from(decimate(f32(6, 6, 9)))).toEqual([6]);
    expect(Array.from(decimate(f32(9, 9)))).toEqual([9]);
    expect(Array.from(decimate(f32()))).toEqual([]);
  });
});

// The native side reproduces this conversion to the bit, to upload a stream
// it encoded while recording; both sides are held to the same samples.
describe("the cloud upload's 16-bit samples", () => {
  it.each(golden.cases.map((c) => [c.rate, c] as const))("at %i Hz stay as the native side computes them", (_rate, c) => {
    expect(int16s(convertFloat32ToRoundedPCM16(resampleTo16k(Float32Array.from(c.input), c.rate)))).toEqual(c.pcm16);
  });
});
