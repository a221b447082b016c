// Writes a Whisper model in whisper.cpp's GGML file layout with random
// weights, so the engine can be loaded and run where no real model can be
// fetched: the header, a triangular mel filter bank, a vocabulary of
// ASCII tokens (the single space among them, which the decoder looks up)
// and every tensor of the encoder and the decoder. With a fixed seed the
// file, and so the engine's output for a given input, is always the same.
import { createHash } from "node:crypto";
import { closeSync, openSync, readFileSync, renameSync, writeSync } from "node:fs";
import { MODEL_NAMES, PINNED_MANIFEST, type ModelEntry, type ModelName } from "../src/manifest.js";
import { readModelHeader } from "../src/model-header.js";

export interface ModelShape {
  nVocab: number;
  nAudioCtx: number;
  nAudioState: number;
  nAudioHead: number;
  nAudioLayer: number;
  nTextCtx: number;
  nTextState: number;
  nTextHead: number;
  nTextLayer: number;
  nMels: number;
  // The decoder ends every text after this many tokens: the positions past
  // them point at the end-of-text token. Random weights would otherwise
  // decode a full window of tokens, many times over with the engine's
  // temperature fallback.
  textTokens: number;
  // When set, each of those tokens is one fixed word the decoder is sure of,
  // as with a real model on clear speech: the engine never falls back to
  // sampling (whose random state would carry from one call to the next), so
  // every window of audio gives the same text. Otherwise the words depend on
  // the audio, and on the engine's earlier calls.
  confident: boolean;
}

// A few megabytes: loads in tens of milliseconds, for the tests.
export const SMALL_SHAPE: ModelShape = {
  nVocab: 51865,
  nAudioCtx: 1500,
  nAudioState: 64,
  nAudioHead: 2,
  nAudioLayer: 1,
  nTextCtx: 448,
  nTextState: 64,
  nTextHead: 2,
  nTextLayer: 1,
  nMels: 80,
  textTokens: 6,
  confident: true,
};

// The third-generation large models: 128 mel bins and one more token.
export const LARGE_V3_SMALL_SHAPE: ModelShape = { ...SMALL_SHAPE, nVocab: 51866, nMels: 128 };

// The real dimensions of the tiny model (77 MB), for speed figures.
export const TINY_SHAPE: ModelShape = {
  nVocab: 51865,
  nAudioCtx: 1500,
  nAudioState: 384,
  nAudioHead: 6,
  nAudioLayer: 4,
  nTextCtx: 448,
  nTextState: 384,
  nTextHead: 6,
  nTextLayer: 4,
  nMels: 80,
  textTokens: 40,
  confident: true,
};

export const SHAPES: Record<string, ModelShape> = {
  small: SMALL_SHAPE,
  "large-v3-small": LARGE_V3_SMALL_SHAPE,
  tiny: TINY_SHAPE,
};

const GGML_MAGIC = 0x67676d6c;
const FTYPE_F16 = 1;
const TYPE_F32 = 0;
const TYPE_F16 = 1;
const N_FFT_BINS = 201;
// The text tokens of the multilingual tokenizer; the loader adds the
// special tokens up to the model's vocabulary size itself.
const TEXT_TOKENS = 50257;
const SPACE_TOKEN = 220;
const EOT_TOKEN = 50257;
// The decoder's prompt (start, language, task, no timestamps) takes the
// positions before the first text token.
const PROMPT_POSITIONS = 3;
const STEER = 5;

type Fill = "random" | "ones" | "zeros" | "text-positions" | "token-embedding";

interface TensorSpec {
  name: string;
  ne: number[];
  type: number;
  fill: Fill;
}

// A small, fast, seedable generator (mulberry32).
function generator(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

export function toHalf(value: number): number {
  f32[0] = value;
  const bits = u32[0]!;
  const sign = (bits >>> 16) & 0x8000;
  const exponent = ((bits >>> 23) & 0xff) - 127 + 15;
  const mantissa = bits & 0x7fffff;
  if (exponent <= 0) return sign;
  if (exponent >= 31) return sign | 0x7c00;
  return sign | (exponent << 10) | (mantissa >>> 13);
}

function layerTensors(prefix: string, state: number, cross: boolean): TensorSpec[] {
  const w = (name: string, ne: number[]): TensorSpec => ({ name: `${prefix}.${name}`, ne, type: TYPE_F16, fill: "random" });
  const b = (name: string, n: number): TensorSpec => ({ name: `${prefix}.${name}`, ne: [n], type: TYPE_F32, fill: "zeros" });
  const ln = (name: string): TensorSpec[] => [
    { name: `${prefix}.${name}.weight`, ne: [state], type: TYPE_F32, fill: "ones" },
    b(`${name}.bias`, state),
  ];
  const attention = (name: string): TensorSpec[] => [
    w(`${name}.query.weight`, [state, state]),
    b(`${name}.query.bias`, state),
    w(`${name}.key.weight`, [state, state]),
    w(`${name}.value.weight`, [state, state]),
    b(`${name}.value.bias`, state),
    w(`${name}.out.weight`, [state, state]),
    b(`${name}.out.bias`, state),
  ];
  return [
    ...ln("mlp_ln"),
    w("mlp.0.weight", [state, 4 * state]),
    b("mlp.0.bias", 4 * state),
    w("mlp.2.weight", [4 * state, state]),
    b("mlp.2.bias", state),
    ...ln("attn_ln"),
    ...attention("attn"),
    ...(cross ? [...ln("cross_attn_ln"), ...attention("cross_attn")] : []),
  ];
}

export function tensorsOf(shape: ModelShape): TensorSpec[] {
  const a = shape.nAudioState;
  const t = shape.nTextState;
  const list: TensorSpec[] = [
    { name: "encoder.positional_embedding", ne: [a, shape.nAudioCtx], type: TYPE_F32, fill: "random" },
    { name: "encoder.conv1.weight", ne: [3, shape.nMels, a], type: TYPE_F16, fill: "random" },
    { name: "encoder.conv1.bias", ne: [1, a], type: TYPE_F32, fill: "zeros" },
    { name: "encoder.conv2.weight", ne: [3, a, a], type: TYPE_F16, fill: "random" },
    { name: "encoder.conv2.bias", ne: [1, a], type: TYPE_F32, fill: "zeros" },
    { name: "encoder.ln_post.weight", ne: [a], type: TYPE_F32, fill: "ones" },
    { name: "encoder.ln_post.bias", ne: [a], type: TYPE_F32, fill: "zeros" },
  ];
  for (let i = 0; i < shape.nAudioLayer; i++) list.push(...layerTensors(`encoder.blocks.${i}`, a, false));
  list.push(
    { name: "decoder.positional_embedding", ne: [t, shape.nTextCtx], type: TYPE_F32, fill: "text-positions" },
    { name: "decoder.token_embedding.weight", ne: [t, shape.nVocab], type: TYPE_F16, fill: "token-embedding" },
    { name: "decoder.ln.weight", ne: [t], type: TYPE_F32, fill: "ones" },
    { name: "decoder.ln.bias", ne: [t], type: TYPE_F32, fill: "zeros" },
  );
  for (let i = 0; i < shape.nTextLayer; i++) list.push(...layerTensors(`decoder.blocks.${i}`, t, true));
  return list;
}

// Token texts: printable ASCII bytes first, then short syllable words that
// start with a space, as the tokenizer's words do.
export function tokenText(id: number): string {
  if (id === SPACE_TOKEN) return " ";
  if (id < 256) return String.fromCharCode(33 + (id % 94));
  const consonants = "bdfghklmnprstvz";
  const vowels = "aeiou";
  let n = id - 256;
  let word = " ";
  do {
    word += consonants[n % consonants.length]! + vowels[Math.floor(n / consonants.length) % vowels.length]!;
    n = Math.floor(n / (consonants.length * vowels.length));
  } while (n > 0);
  return word;
}

function melFilters(nMels: number): Float32Array {
  const filters = new Float32Array(nMels * N_FFT_BINS);
  const mel = (hz: number) => 2595 * Math.log10(1 + hz / 700);
  const hz = (m: number) => 700 * (10 ** (m / 2595) - 1);
  const top = mel(8000);
  const edges = Array.from({ length: nMels + 2 }, (_, i) => hz((top * i) / (nMels + 1)));
  for (let m = 0; m < nMels; m++) {
    const [lo, mid, hi] = [edges[m]!, edges[m + 1]!, edges[m + 2]!];
    for (let bin = 0; bin < N_FFT_BINS; bin++) {
      const f = (bin * 8000) / (N_FFT_BINS - 1);
      const weight = f < lo || f > hi ? 0 : f <= mid ? (f - lo) / (mid - lo) : (hi - f) / (hi - mid);
      filters[m * N_FFT_BINS + bin] = Math.max(0, weight);
    }
  }
  return filters;
}

class Writer {
  private readonly fd: number;
  private buffer = Buffer.alloc(1 << 20);
  private used = 0;

  constructor(path: string) {
    this.fd = openSync(path, "w");
  }

  private room(bytes: number): void {
    if (this.used + bytes <= this.buffer.length) return;
    this.flush();
    if (bytes > this.buffer.length) this.buffer = Buffer.alloc(bytes);
  }

  flush(): void {
    if (this.used > 0) writeSync(this.fd, this.buffer, 0, this.used);
    this.used = 0;
  }

  i32(value: number): void {
    this.room(4);
    this.used = this.buffer.writeInt32LE(value, this.used);
  }

  f32(value: number): void {
    this.room(4);
    this.used = this.buffer.writeFloatLE(value, this.used);
  }

  f16(bits: number): void {
    this.room(2);
    this.used = this.buffer.writeUInt16LE(bits, this.used);
  }

  bytes(data: Buffer): void {
    this.room(data.length);
    data.copy(this.buffer, this.used);
    this.used += data.length;
  }

  close(): void {
    this.flush();
    closeSync(this.fd);
  }
}

// A zero-mean pattern of ±1 per token (layer norm keeps such a direction).
function pattern(token: number, j: number): number {
  return token === EOT_TOKEN ? (j % 2 === 0 ? 1 : -1) : ((Math.imul(token + 1, 2654435761) ^ Math.imul(j + 1, 40503)) >>> 7) & 1 ? 1 : -1;
}

// The word each text position is sure of, in confident models.
function confidentToken(position: number): number {
  return 256 + ((position * 7919) % 20000);
}

function steeredValue(spec: TensorSpec, shape: ModelShape, index: number, noise: number, sure: Set<number>): number {
  const width = spec.ne[0]!;
  const row = Math.floor(index / width);
  const j = index % width;
  if (spec.fill === "text-positions") {
    if (row >= PROMPT_POSITIONS + shape.textTokens) return noise + STEER * pattern(EOT_TOKEN, j);
    if (shape.confident && row >= PROMPT_POSITIONS) return noise + STEER * pattern(confidentToken(row), j);
    return noise;
  }
  return row === EOT_TOKEN || sure.has(row) ? pattern(row, j) : noise;
}

function writeTensor(out: Writer, spec: TensorSpec, shape: ModelShape, random: () => number): void {
  const name = Buffer.from(spec.name, "utf8");
  out.i32(spec.ne.length);
  out.i32(name.length);
  out.i32(spec.type);
  for (const n of spec.ne) out.i32(n);
  out.bytes(name);
  const count = spec.ne.reduce((a, b) => a * b, 1);
  // Small weights keep the activations in range through every layer.
  const noise = () => (random() - 0.5) * 0.2;
  const steered = spec.fill === "text-positions" || spec.fill === "token-embedding";
  const sure = new Set<number>();
  if (shape.confident)
    for (let p = PROMPT_POSITIONS; p < PROMPT_POSITIONS + shape.textTokens; p++) sure.add(confidentToken(p));
  for (let i = 0; i < count; i++) {
    const value = spec.fill === "ones" ? 1 : spec.fill === "zeros" ? 0 : steered ? steeredValue(spec, shape, i, noise(), sure) : noise();
    if (spec.type === TYPE_F16) out.f16(toHalf(value));
    else out.f32(value);
  }
}

// Writes the model to `path` (through a temporary file beside it, so a
// reader never sees half a model).
export function writeTestModel(path: string, shape: ModelShape, seed = 1): void {
  const partial = `${path}.writing`;
  const out = new Writer(partial);
  out.i32(GGML_MAGIC);
  for (const value of [
    shape.nVocab,
    shape.nAudioCtx,
    shape.nAudioState,
    shape.nAudioHead,
    shape.nAudioLayer,
    shape.nTextCtx,
    shape.nTextState,
    shape.nTextHead,
    shape.nTextLayer,
    shape.nMels,
    FTYPE_F16,
  ])
    out.i32(value);
  out.i32(shape.nMels);
  out.i32(N_FFT_BINS);
  for (const v of melFilters(shape.nMels)) out.f32(v);
  out.i32(TEXT_TOKENS);
  for (let id = 0; id < TEXT_TOKENS; id++) {
    const text = Buffer.from(tokenText(id), "utf8");
    out.i32(text.length);
    out.bytes(text);
  }
  const random = generator(seed);
  for (const spec of tensorsOf(shape)) writeTensor(out, spec, shape, random);
  out.close();
  renameSync(partial, path);
}

// A manifest in the shape TRANSCRIPTION_HELPER_MANIFEST reads that pins, for
// each model, the generated file `sourceOf(model)` under the model's usual
// file name: its size, digests and mel bins.
export function testManifest(sourceOf: (model: ModelName) => string): Record<ModelName, ModelEntry> {
  const pinned = {} as Record<ModelName, ModelEntry>;
  for (const model of MODEL_NAMES) {
    const source = sourceOf(model);
    const bytes = readFileSync(source);
    pinned[model] = {
      file: PINNED_MANIFEST[model].file,
      size: bytes.length,
      sha1: createHash("sha1").update(bytes).digest("hex"),
      sha256: createHash("sha256").update(bytes).digest("hex"),
      mels: readModelHeader(source).nMels,
    };
  }
  return pinned;
}
