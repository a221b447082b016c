// Long recordings are sent as overlapping segments (60 s with 5 s of overlap)
// and the texts merged back: the words both segments heard in the overlap
// are found by fuzzy comparison and kept once, and a word cut at a seam is
// dropped in favour of the next segment's whole word. The native recorder
// encodes each of these windows of the capture while recording (its
// system/stt/upload_segments.h keeps the same lengths) and serves the cloud
// upload of exactly one of them its stream; golden/upload_segments.json
// holds both sides to the same windows.

export interface TranscribeArgs {
  samples: Float32Array;
  sampleRate: number;
  prompt: string;
  language: string;
  // Where `samples` lie in a recording the native side still holds: its id
  // and the index of the first sample. A transcriber that uploads through
  // the native side names that range instead of sending the samples.
  recording?: { id: number; start: number };
}

export interface BatchMetadata {
  inferenceDevice?: string | null;
  modelSize?: string | null;
  transcriptionMode?: "api" | "local";
}

export interface BatchResult {
  text: string;
  metadata: BatchMetadata | null;
}

export function splitIntoOverlappingSegments(
  samples: Float32Array,
  sampleRate: number,
  segmentSeconds: number,
  overlapSeconds: number,
): Float32Array[] {
  return overlappingRanges(samples.length, sampleRate, segmentSeconds, overlapSeconds).map(([from, to]) => samples.subarray(from, to));
}

// The [start, end) ranges of the overlapping segments of `length` samples,
// the same windows splitIntoOverlappingSegments cuts.
export function overlappingRanges(length: number, sampleRate: number, segmentSeconds: number, overlapSeconds: number): [number, number][] {
  const size = Math.floor(sampleRate * segmentSeconds);
  const step = Math.floor(sampleRate * (segmentSeconds - overlapSeconds));
  if (step <= 0) throw new Error("Overlap duration must be less than segment duration");
  const ranges: [number, number][] = [];
  for (let start = 0; ; start += step) {
    const end = Math.min(start + size, length);
    ranges.push([start, end]);
    if (end >= length) break;
  }
  return ranges;
}

// A whole recording to transcribe, known by its length; its samples are
// read only when a segment's transcriber needs them (samples [start, end)),
// at once when the page has them, so such an upload leaves in the turn that
// asked for it.
export interface RecordingToTranscribe {
  length: number;
  sampleRate: number;
  prompt: string;
  language: string;
  // The recording as the native side holds it (id, index of sample 0).
  recording?: { id: number; start: number };
  samples(start: number, end: number): Float32Array | Promise<Float32Array>;
}

export abstract class SegmentedBatchTranscriber {
  protected segmentSeconds = 60;
  protected overlapSeconds = 5;
  protected groupSize = 3;

  abstract transcribeSegment(args: TranscribeArgs): Promise<BatchResult>;

  async transcribeAudio(args: TranscribeArgs): Promise<BatchResult> {
    const { samples, ...rest } = args;
    return this.transcribeRecording({ ...rest, length: samples.length, samples: (start, end) => samples.subarray(start, end) });
  }

  async transcribeRecording(whole: RecordingToTranscribe): Promise<BatchResult> {
    if (whole.length === 0) return { text: "", metadata: null };
    const ranges = overlappingRanges(whole.length, whole.sampleRate, this.segmentSeconds, this.overlapSeconds);
    const results: BatchResult[] = [];
    for (let i = 0; i < ranges.length; i += this.groupSize) {
      const group = ranges.slice(i, i + this.groupSize);
      results.push(...(await Promise.all(group.map(([start, end]) => this.transcribeRange(whole, start, end)))));
    }
    if (results.length === 1) return results[0]!;
    return { text: mergeSegmentTranscripts(results.map((r) => r.text)), metadata: results[0]?.metadata ?? null };
  }

  // One segment: its samples, read now, and its place in the held recording.
  protected transcribeRange(whole: RecordingToTranscribe, start: number, end: number): Promise<BatchResult> {
    const recording = whole.recording && { id: whole.recording.id, start: whole.recording.start + start };
    const segment = (samples: Float32Array) =>
      this.transcribeSegment({ samples, sampleRate: whole.sampleRate, prompt: whole.prompt, language: whole.language, recording });
    const samples = whole.samples(start, end);
    return samples instanceof Promise ? samples.then(segment) : segment(samples);
  }
}

const MAX_OVERLAP_WORDS = 30;

function norm(text: string): string {
  return text
    .toLowerCase()
    .replace(/[.,!?;:'"()[\]{}-]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

function levenshtein(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      current[j] = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
    }
    previous = current;
  }
  return previous[b.length]!;
}

function similarity(x: string, y: string): number {
  if (!x && !y) return 1;
  const longest = Math.max(x.length, y.length);
  return (longest - levenshtein(x, y)) / longest;
}

function comparable(x: string, y: string): boolean {
  return Math.min(x.length, y.length) * 2 >= Math.max(x.length, y.length);
}

const tailOf = (words: string[], count: number) => norm(words.slice(words.length - count).join(" "));
const headOf = (words: string[], count: number) => norm(words.slice(0, count).join(" "));

// (keep, skip): keep the first `keep` words of A, then B from word `skip` on.
export function findSegmentOverlap(a: string[], b: string[]): { keep: number; skip: number } {
  let best: { i: number; j: number; exact: boolean; score: number } | null = null;
  for (let i = 1; i <= Math.min(a.length, MAX_OVERLAP_WORDS); i++) {
    for (let j = 1; j <= Math.min(b.length, MAX_OVERLAP_WORDS); j++) {
      const x = tailOf(a, i);
      const y = headOf(b, j);
      if (!comparable(x, y)) continue;
      const s = similarity(x, y);
      if (s < 0.75) continue;
      const exact = i === j && s >= 0.9;
      const score = 10 * j + (exact ? 5 : 0) + s;
      if (!best || score > best.score) best = { i, j, exact, score };
    }
  }
  const lastWord = a.length > 0 ? norm(a[a.length - 1]!) : "";
  const firstWord = b.length > 0 ? norm(b[0]!) : "";
  if (lastWord.length >= 2 && firstWord.startsWith(lastWord) && firstWord.length > lastWord.length) {
    return { keep: a.length - 1, skip: 0 };
  }
  if (!best && a.length >= 2) {
    const shortened = a.slice(0, -1);
    for (let i = 1; i <= Math.min(shortened.length, MAX_OVERLAP_WORDS); i++) {
      for (let j = 1; j <= Math.min(b.length, MAX_OVERLAP_WORDS); j++) {
        const x = tailOf(shortened, i);
        const y = headOf(b, j);
        if (!comparable(x, y)) continue;
        if (i === j && similarity(x, y) >= 0.9) return { keep: a.length - 1, skip: j };
      }
    }
  }
  if (best) return best.exact ? { keep: a.length, skip: best.j } : { keep: a.length - best.i, skip: 0 };
  return { keep: a.length, skip: 0 };
}

function joinSeam(first: string, second: string): string {
  const a = first.trim();
  const b = second.trim();
  if (!a) return b;
  if (!b) return a;
  const wordsA = a.split(/\s+/);
  const wordsB = b.split(/\s+/);
  const { keep, skip } = findSegmentOverlap(wordsA, wordsB);
  const head = wordsA.slice(0, keep).join(" ");
  const tail = wordsB.slice(skip).join(" ");
  if (!head) return b;
  if (!tail) return head;
  return `${head} ${tail}`;
}

export function mergeSegmentTranscripts(texts: string[]): string {
  if (texts.length === 0) return "";
  if (texts.length === 1) return texts[0]!;
  return texts.reduce((merged, text) => joinSeam(merged, text));
}
