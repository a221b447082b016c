// The stored form of a recording: resampled to 16 kHz and written as 16-bit
// little-endian PCM, which the native audio store turns into a WAV file.
import { invokeBytes } from "../../bridge";

export const STORED_SAMPLE_RATE = 16000;
export const AUDIO_STORE_TIMEOUT_MS = 20000;

export interface RecordedAudio {
  samples: number[] | Float32Array;
  sampleRate: number | null | undefined;
}

export interface AudioSnapshot {
  filePath: string;
  durationMs: number;
}

export function resampleTo16k(samples: ArrayLike<number>, rate: number | null | undefined): number[] {
  const input = Array.from(samples);
  if (!rate || rate <= 0 || rate === STORED_SAMPLE_RATE) return input;
  const ratio = rate / STORED_SAMPLE_RATE;
  if (Number.isInteger(ratio)) {
    const out: number[] = [];
    for (let s = 0; s + ratio <= input.length; s += ratio) {
      let sum = 0;
      for (let i = 0; i < ratio; i += 1) sum += input[s + i]!;
      out.push(sum / ratio);
    }
    return out;
  }
  const count = Math.floor(input.length / ratio);
  const out = new Array<number>(count);
  for (let s = 0; s < count; s += 1) {
    const position = s * ratio;
    const index = Math.floor(position);
    const a = input[index] ?? input[input.length - 1]!;
    const b = input[index + 1] ?? input[input.length - 1]!;
    out[s] = a + (b - a) * (position - index);
  }
  return out;
}

export function convertFloat32ToPCM16(samples: ArrayLike<number>): Uint8Array {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i += 1) {
    const x = Math.max(-1, Math.min(1, samples[i]!));
    view.setInt16(i * 2, Math.trunc(x < 0 ? x * 32768 : x * 32767), true);
  }
  return bytes;
}

export function withTimeout<T>(name: string, ms: number, work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export function storeRecordingAudio(id: string, samples: ArrayLike<number>, sampleRate: number): Promise<AudioSnapshot> {
  const pcm = convertFloat32ToPCM16(resampleTo16k(samples, sampleRate));
  const command = "store_transcription_audio_pcm16";
  return withTimeout(
    command,
    AUDIO_STORE_TIMEOUT_MS,
    invokeBytes<AudioSnapshot>(command, pcm, {
      "x-transcription-id": id,
      "x-sample-rate": String(STORED_SAMPLE_RATE),
    }),
  );
}
