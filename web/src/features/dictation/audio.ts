// The stored form of a recording: resampled to 16 kHz and written as 16-bit
// little-endian PCM, which the native audio store turns into a WAV file.
import { invokeBytes } from "../../bridge";
import type { RecordedAudio } from "../transcription/session";

export const STORED_SAMPLE_RATE = 16000;
export const AUDIO_STORE_TIMEOUT_MS = 20000;

export type { RecordedAudio };

export interface AudioSnapshot {
  filePath: string;
  durationMs: number;
}

// The recording at 16 kHz as 16-bit PCM, in one pass over the typed samples:
// a whole-number rate ratio averages blocks, any other ratio interpolates
// linearly (the last sample standing in past the end). The arithmetic stays
// in doubles up to the 16-bit conversion, so the stored file is the same as
// resampling to numbers first and converting after. The samples are written
// through an Int16Array over the bytes (this build only targets
// little-endian machines), whose own conversion truncates toward zero.
export function storedPCM16(samples: ArrayLike<number>, rate: number | null | undefined): Uint8Array {
  if (!rate || rate <= 0 || rate === STORED_SAMPLE_RATE) return convertFloat32ToPCM16(samples);
  const ratio = rate / STORED_SAMPLE_RATE;
  const count = Math.floor(samples.length / ratio);
  const out = new Int16Array(count);
  if (Number.isInteger(ratio)) {
    for (let o = 0; o < count; o += 1) {
      let sum = 0;
      for (let i = 0; i < ratio; i += 1) sum += samples[o * ratio + i]!;
      out[o] = pcm16(sum / ratio);
    }
    return bytesOf(out);
  }
  const last = samples[samples.length - 1]!;
  for (let o = 0; o < count; o += 1) {
    const position = o * ratio;
    const index = Math.floor(position);
    const a = index < samples.length ? samples[index]! : last;
    const b = index + 1 < samples.length ? samples[index + 1]! : last;
    out[o] = pcm16(a + (b - a) * (position - index));
  }
  return bytesOf(out);
}

// Clamped and scaled; the Int16Array it is stored in drops the fraction.
function pcm16(sample: number): number {
  const x = sample < -1 ? -1 : sample > 1 ? 1 : sample;
  return x < 0 ? x * 32768 : x * 32767;
}

function bytesOf(values: Int16Array): Uint8Array {
  return new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
}

export function convertFloat32ToPCM16(samples: ArrayLike<number>): Uint8Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) out[i] = pcm16(samples[i]!);
  return bytesOf(out);
}

export function withTimeout<T>(name: string, ms: number, work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

const STORE_COMMAND = "store_transcription_audio_pcm16";

function storeSamples(id: string, samples: ArrayLike<number>, sampleRate: number): Promise<AudioSnapshot> {
  const pcm = storedPCM16(samples, sampleRate);
  return invokeBytes<AudioSnapshot>(STORE_COMMAND, pcm, {
    "x-transcription-id": id,
    "x-sample-rate": String(STORED_SAMPLE_RATE),
  });
}

// A recording the native side still holds is named by its id, so its
// samples do not cross the bridge again (the native side makes the same
// 16 kHz form); one it no longer holds goes as the samples, when the page
// has them.
function storeNamedRecording(id: string, audio: RecordedAudio, recordingId: number): Promise<AudioSnapshot> {
  return invokeBytes<AudioSnapshot>(STORE_COMMAND, new Uint8Array(0), {
    "x-transcription-id": id,
    "x-recording-id": String(recordingId),
  }).catch((error: unknown) => {
    if (!audio.samples) throw error;
    return storeSamples(id, audio.samples, audio.sampleRate);
  });
}

export function storeRecordingAudio(id: string, audio: RecordedAudio): Promise<AudioSnapshot> {
  const stored = audio.recordingId
    ? storeNamedRecording(id, audio, audio.recordingId)
    : storeSamples(id, audio.samples ?? [], audio.sampleRate);
  return withTimeout(STORE_COMMAND, AUDIO_STORE_TIMEOUT_MS, stored);
}
