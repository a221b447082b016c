// The samples of the running recording, gathered by the page while the user
// speaks, so that the stop only carries what came in since the last read:
// every GATHER_INTERVAL_MS the page asks `read_recording` for what is new,
// and `stop_recording` told what the page holds answers with the rest. The
// stop's result is the whole recording either way, the same samples as a
// stop that gathered nothing.
//
// What the page holds is tied to the recording it came from (its id) and to
// where it ends (the offset). The native side answers a read or a stop that
// names another recording, or an offset it does not have, from the start
// (offset 0), so samples of two recordings are never joined: a restart, a
// new recording after a stop made elsewhere, a page reload.
//
// A recording at 16 kHz or a whole multiple of it has each block brought to
// 16 kHz and rounded to the cloud upload's 16-bit samples as it is read, so
// the stop does that for its tail only; the results are kept for the whole
// recording the stop gives, the same values the uploads would compute.
import { invoke } from "../../bridge";
import {
  TARGET_RATE,
  createStreamDecimator,
  keepResampledTo16k,
  keepRoundedPCM16,
  roundedPCM16Values,
} from "../transcription/audio";

export const GATHER_INTERVAL_MS = 500;

// The whole recording, as `stop_recording` without arguments answers it, and
// the recorder's id for it: the native side keeps its samples for the upload
// and the store, which name it instead of sending the samples back.
export interface WholeRecording {
  samples: Float32Array | number[];
  sampleRate: number;
  recordingId?: number;
}

// A reply of `read_recording`, or of `stop_recording` (which names its
// recording and offset only when it was told what the page holds).
interface RecordingSlice {
  samples: Float32Array | number[];
  sampleRate: number;
  recordingId?: number;
  offset?: number;
}

// The first `length` samples of recording `recordingId`, in the blocks read,
// and what was made of them ahead.
interface Held {
  recordingId: number;
  blocks: Float32Array[];
  length: number;
  ahead?: Ahead;
}

// Each block at 16 kHz (a block at `rate` brought down by `decimate`, which
// carries what does not fill a whole group to the next block) and rounded.
interface Ahead {
  rate: number;
  decimate: ((block: Float32Array) => Float32Array) | null;
  resampled: Float32Array[];
  rounded: Int16Array[];
}

function aheadFor(rate: number): Ahead | undefined {
  const ratio = rate / TARGET_RATE;
  if (!Number.isInteger(ratio) || ratio < 1) return undefined;
  return { rate, decimate: ratio === 1 ? null : createStreamDecimator(ratio), resampled: [], rounded: [] };
}

function joined<T extends Float32Array | Int16Array>(parts: T[], make: (length: number) => T): T {
  const out = make(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export class RecordingGatherer {
  private held: Held | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // A new start or a stop ends the reads of the run before: an answer that
  // comes after it is dropped.
  private run = 0;

  constructor(private readonly intervalMs = GATHER_INTERVAL_MS) {}

  // Once `start_recording` answered: reads what is new until nothing records.
  // A second start keeps what is held; it is the same recording, or the
  // first read after it names another and the page starts over.
  start(): void {
    const run = this.newRun();
    this.schedule(run);
  }

  // Stops the recorder and resolves with the whole recording ({samples,
  // sampleRate}; no samples and rate 0 when nothing recorded), or rejects
  // with the stop's error text.
  async stop(): Promise<WholeRecording> {
    this.newRun();
    const held = this.held;
    this.held = null;
    const args = held && held.length > 0 ? { recordingId: held.recordingId, offset: held.length } : {};
    const reply = await invoke<RecordingSlice>("stop_recording", args);
    return wholeRecording(held, reply);
  }

  // How many samples of which recording the page holds.
  holding(): { recordingId: number; length: number } | null {
    return this.held ? { recordingId: this.held.recordingId, length: this.held.length } : null;
  }

  private newRun(): number {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.run += 1;
    return this.run;
  }

  private schedule(run: number): void {
    this.timer = setTimeout(() => void this.read(run), this.intervalMs);
  }

  private async read(run: number): Promise<void> {
    const held = this.held;
    let slice: RecordingSlice;
    try {
      slice = await invoke<RecordingSlice>("read_recording", held ? { recordingId: held.recordingId, offset: held.length } : {});
    } catch {
      // The stop then carries the whole recording.
      if (run === this.run) this.held = null;
      return;
    }
    if (run !== this.run) return;
    if (!slice.recordingId || !slice.sampleRate) {
      this.held = null;
      return;
    }
    this.keep(slice);
    this.schedule(run);
  }

  private keep(slice: RecordingSlice): void {
    const offset = slice.offset ?? 0;
    let held = this.held;
    if (!held || held.recordingId !== slice.recordingId || held.length !== offset) {
      held = { recordingId: slice.recordingId!, blocks: [], length: 0, ahead: aheadFor(slice.sampleRate) };
      this.held = held;
      if (offset !== 0) return;
    }
    if (slice.samples.length === 0) return;
    const block = slice.samples instanceof Float32Array ? slice.samples : Float32Array.from(slice.samples);
    held.blocks.push(block);
    held.length += block.length;
    const ahead = held.ahead;
    if (ahead && ahead.rate === slice.sampleRate) {
      const resampled = ahead.decimate ? ahead.decimate(block) : block;
      ahead.resampled.push(resampled);
      ahead.rounded.push(roundedPCM16Values(resampled));
    } else {
      held.ahead = undefined;
    }
  }
}

// The stop's reply joined to what the page held. A reply from offset 0 is
// the whole recording as it came; any other continues exactly the held
// samples of the same recording.
export function wholeRecording(held: Held | null, reply: RecordingSlice): WholeRecording {
  const offset = reply.offset ?? 0;
  const recordingId = reply.recordingId || undefined;
  if (offset === 0) return { samples: reply.samples, sampleRate: reply.sampleRate, recordingId };
  if (!held || reply.recordingId !== held.recordingId || offset !== held.length)
    throw new Error(`the recording's samples from ${offset} do not continue the ${held?.length ?? 0} held`);
  const tail = reply.samples instanceof Float32Array ? reply.samples : Float32Array.from(reply.samples);
  const samples = joined([...held.blocks, tail], (length) => new Float32Array(length));
  const ahead = held.ahead;
  if (ahead && ahead.rate === reply.sampleRate && ahead.resampled.length === held.blocks.length) {
    const last = ahead.decimate ? ahead.decimate(tail) : tail;
    const resampled = ahead.decimate ? joined([...ahead.resampled, last], (length) => new Float32Array(length)) : samples;
    if (ahead.decimate) keepResampledTo16k(samples, ahead.rate, resampled);
    keepRoundedPCM16(resampled, joined([...ahead.rounded, roundedPCM16Values(last)], (length) => new Int16Array(length)));
  }
  return { samples, sampleRate: reply.sampleRate, recordingId };
}

// The page's one gatherer: every stop of the recorder from this page goes
// through it, so what it holds never outlives its recording.
export const recordingGatherer = new RecordingGatherer();

export function gatherRecording(): void {
  recordingGatherer.start();
}

export function stopRecorder(): Promise<WholeRecording> {
  return recordingGatherer.stop();
}
