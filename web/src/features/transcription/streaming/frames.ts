// How the recorder's audio chunks become the frames a streaming speech
// service takes: each service has a smallest and a largest frame in
// milliseconds, the queue collects the recorder's blocks until a frame is
// full, and the last run at the stop sends what is left, padded with silence
// to the smallest frame. Also the running text of a stream: the finished
// segments and the one still open.

export type StreamingService = "assemblyai" | "deepgram" | "elevenlabs";

const FRAME_MS: Record<StreamingService, { smallest: number; largest: number }> = {
  assemblyai: { smallest: 50, largest: 100 },
  deepgram: { smallest: 20, largest: 100 },
  elevenlabs: { smallest: 20, largest: 100 },
};

export interface FrameSizes {
  smallest: number;
  largest: number;
}

export function frameSizes(service: StreamingService, rate: number): FrameSizes {
  const ms = FRAME_MS[service];
  const smallest = Math.max(1, Math.ceil((rate * ms.smallest) / 1000));
  const largest = Math.max(smallest, Math.ceil((rate * ms.largest) / 1000));
  return { smallest, largest };
}

export class FrameQueue {
  private blocks: Float32Array[] = [];
  private count = 0;

  constructor(readonly sizes: FrameSizes) {}

  get queued(): number {
    return this.count;
  }

  push(samples: Float32Array): void {
    if (samples.length === 0) return;
    this.blocks.push(samples);
    this.count += samples.length;
  }

  clear(): void {
    this.blocks = [];
    this.count = 0;
  }

  // The next frame to send, or null when the queue must wait for more audio.
  // In the final run everything left goes out, a short rest padded with
  // zeros up to the smallest frame.
  next(final: boolean): Float32Array | null {
    const { smallest, largest } = this.sizes;
    if (this.count === 0) return null;
    if (this.count < smallest && !final) return null;
    const take = Math.min(this.count, largest);
    const frame = new Float32Array(Math.max(take, smallest));
    let filled = 0;
    while (filled < take) {
      const block = this.blocks[0]!;
      const part = Math.min(block.length, take - filled);
      frame.set(block.subarray(0, part), filled);
      filled += part;
      if (part === block.length) this.blocks.shift();
      else this.blocks[0] = block.subarray(part);
    }
    this.count -= take;
    return frame;
  }
}

// Whether a sent frame is logged: the first three and every tenth.
export function logsFrame(n: number): boolean {
  return n <= 3 || n % 10 === 0;
}

export function frameMs(samples: number, rate: number): string {
  return ((samples / rate) * 1000).toFixed(1);
}

// Finished segments joined by single blanks, and the open segment's text.
export class StreamText {
  finished = "";
  pending = "";

  appendFinished(segment: string): void {
    const text = segment.trim();
    if (!text) return;
    this.finished = this.finished ? `${this.finished} ${text}` : text;
  }

  current(): string {
    if (!this.pending) return this.finished;
    return this.finished ? `${this.finished} ${this.pending}` : this.pending;
  }
}

// The audio samples of one "audio_chunk" payload, or null for anything else.
export function chunkSamples(payload: unknown): Float32Array | null {
  const samples = (payload as { samples?: unknown } | null)?.samples;
  if (samples instanceof Float32Array) return samples;
  if (!Array.isArray(samples)) return null;
  return Float32Array.from(samples as number[]);
}
