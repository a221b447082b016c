// What a stopped recording holds, whether its samples came with the stop or
// stay on the native side under the recording's id: the stop on the road of
// a dictation carries none, and only what needs the samples themselves (a
// provider that posts from the page, the local helper) reads them, once.
import { invoke } from "../../bridge";
import { toFloat32, type RecordedAudio } from "./session";

export function recordedLength(audio: RecordedAudio | null | undefined): number {
  if (!audio) return 0;
  return audio.samples ? audio.samples.length : (audio.length ?? 0);
}

interface RecordingSlice {
  samples: Float32Array | number[];
  sampleRate: number;
  recordingId?: number;
  offset?: number;
}

const read = new WeakMap<RecordedAudio, Promise<Float32Array>>();

// The whole recording's samples: those that came with the stop, or read by
// the recording's id (one read per recording, however many ask). Rejects
// when the native side no longer holds the recording.
export function recordedSamples(audio: RecordedAudio): Promise<Float32Array> {
  if (audio.samples) return Promise.resolve(toFloat32(audio.samples));
  const known = read.get(audio);
  if (known) return known;
  const id = audio.recordingId;
  const reading = !id
    ? Promise.resolve(new Float32Array(0))
    : invoke<RecordingSlice>("read_recording", { recordingId: id, offset: 0 }).then((slice) => {
        const samples = toFloat32(slice.samples);
        if (slice.recordingId !== id || (slice.offset ?? 0) !== 0 || samples.length !== recordedLength(audio))
          throw new Error(`Recording ${id} is no longer held`);
        return samples;
      });
  read.set(audio, reading);
  reading.catch(() => read.delete(audio));
  return reading;
}
