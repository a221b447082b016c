// The stops of the recorder from this page. A dictation's stop names the
// recording instead of carrying it back: the native side, which recorded
// the samples, keeps them for the upload and the store, so the reply is the
// same few bytes at any length and nothing on the road to the paste copies,
// converts or stores the whole recording. What needs the samples
// themselves reads them by the recording's id (recordedSamples). A live
// consumer (the local helper session) gets them pushed as "audio_chunk"
// events while it listens; nothing else crosses while the user speaks.
import { invoke } from "../../bridge";
import type { RecordedAudio } from "../transcription/session";

// A reply of `stop_recording`: no samples and rate 0 when nothing recorded.
interface StopReply {
  samples: Float32Array | number[];
  sampleRate: number;
  recordingId?: number;
  length?: number;
}

// Stops the recorder and resolves with the recording named (its id, rate
// and length, no samples; samples only when the reply carried them anyway),
// or rejects with the stop's error text.
export async function stopRecorder(): Promise<RecordedAudio> {
  const reply = await invoke<StopReply>("stop_recording", { withSamples: false });
  const samples = reply.samples && reply.samples.length > 0 ? reply.samples : undefined;
  if (!reply.sampleRate || (!reply.recordingId && !samples)) return { samples: [], sampleRate: reply.sampleRate ?? 0 };
  return { samples, sampleRate: reply.sampleRate, recordingId: reply.recordingId || undefined, length: reply.length ?? samples?.length ?? 0 };
}

// Stops the recorder and resolves with the whole recording's samples, for
// a caller that plays them back at once (the microphone test).
export async function stopRecorderWithSamples(): Promise<RecordedAudio> {
  const reply = await invoke<StopReply>("stop_recording");
  return { samples: reply.samples, sampleRate: reply.sampleRate, recordingId: reply.recordingId || undefined };
}
