// The dictation history: one record per dictation with its texts, prompts,
// engines, timings, warnings and stored audio. The interface keeps the time
// as ISO text (`createdAt`); the native record holds milliseconds
// (`timestamp`). Optional fields read as null when missing and are written as
// null when unset.
import { invoke } from "../bridge";
import {
  LOCAL_USER_ID,
  isRaw,
  isoFromMillis,
  millisFromIso,
  number,
  optionalInteger,
  pageNumber,
  rawList,
  text,
  textList,
  textOr,
  type Raw,
} from "./convert";

export const DEFAULT_PAGE_SIZE = 20;

export interface TranscriptionAudio {
  filePath: string;
  durationMs: number;
}

export interface Transcription {
  id: string;
  transcript: string;
  createdAt: string;
  createdByUserId: string;
  isDeleted: boolean;
  audio: TranscriptionAudio | null;
  modelSize: string | null;
  inferenceDevice: string | null;
  rawTranscript: string | null;
  sanitizedTranscript: string | null;
  transcriptionPrompt: string | null;
  postProcessPrompt: string | null;
  transcriptionApiKeyId: string | null;
  postProcessApiKeyId: string | null;
  transcriptionMode: string | null;
  postProcessMode: string | null;
  postProcessDevice: string | null;
  transcriptionDurationMs: number | null;
  postprocessDurationMs: number | null;
  warnings: string[] | null;
  remoteStatus: string | null;
  remoteDeviceId: string | null;
}

// The optional text fields, passed through under the same names.
const OPTIONAL_TEXTS = [
  "modelSize",
  "inferenceDevice",
  "rawTranscript",
  "sanitizedTranscript",
  "transcriptionPrompt",
  "postProcessPrompt",
  "transcriptionApiKeyId",
  "postProcessApiKeyId",
  "transcriptionMode",
  "postProcessMode",
  "postProcessDevice",
  "remoteStatus",
  "remoteDeviceId",
] as const;

function audioFromReply(value: unknown): TranscriptionAudio | null {
  if (!isRaw(value)) return null;
  const filePath = text(value.filePath);
  if (filePath === null) return null;
  return { filePath, durationMs: optionalInteger(value.durationMs) ?? 0 };
}

export function transcriptionFromReply(raw: Raw): Transcription {
  const record = {
    id: textOr(raw.id, ""),
    transcript: textOr(raw.transcript, ""),
    createdAt: isoFromMillis(raw.timestamp),
    createdByUserId: LOCAL_USER_ID,
    isDeleted: false,
    audio: audioFromReply(raw.audio),
    transcriptionDurationMs: optionalInteger(raw.transcriptionDurationMs),
    postprocessDurationMs: optionalInteger(raw.postprocessDurationMs),
    warnings: Array.isArray(raw.warnings) ? textList(raw.warnings) : null,
  } as Transcription;
  for (const field of OPTIONAL_TEXTS) record[field] = text(raw[field]);
  return record;
}

// Durations are whole milliseconds on the native side.
const wholeOrNull = (value: number | null | undefined): number | null => {
  const n = number(value);
  return n === null ? null : Math.round(n);
};

export function transcriptionToWritten(transcription: Transcription): Raw {
  const written: Raw = {
    id: transcription.id,
    transcript: transcription.transcript,
    timestamp: millisFromIso(transcription.createdAt, "createdAt"),
    audio: transcription.audio
      ? { filePath: transcription.audio.filePath, durationMs: Math.round(transcription.audio.durationMs) }
      : null,
  };
  for (const field of OPTIONAL_TEXTS) written[field] = transcription[field] ?? null;
  written.transcriptionDurationMs = wholeOrNull(transcription.transcriptionDurationMs);
  written.postprocessDurationMs = wholeOrNull(transcription.postprocessDurationMs);
  written.warnings = transcription.warnings ? [...transcription.warnings] : null;
  return written;
}

// An empty record with every optional field unset, for callers building a
// new history entry.
export function newTranscription(fields: Pick<Transcription, "id" | "transcript" | "createdAt"> & Partial<Transcription>): Transcription {
  return { ...transcriptionFromReply({}), ...fields };
}

export interface StoredAudio {
  samples: Float32Array;
  sampleRate: number;
}

export const transcriptionRepository = {
  async listTranscriptions(page: { limit?: number; offset?: number } = {}): Promise<Transcription[]> {
    const args = { limit: pageNumber(page.limit, DEFAULT_PAGE_SIZE), offset: pageNumber(page.offset, 0) };
    return rawList(await invoke("transcription_list", args)).map(transcriptionFromReply);
  },
  async countTranscriptions(): Promise<number> {
    return number(await invoke("transcription_count")) ?? 0;
  },
  async createTranscription(transcription: Transcription): Promise<Transcription> {
    const reply = await invoke<Raw>("transcription_create", { transcription: transcriptionToWritten(transcription) });
    return transcriptionFromReply(reply);
  },
  async updateTranscription(transcription: Transcription): Promise<Transcription> {
    const reply = await invoke<Raw>("transcription_update", { transcription: transcriptionToWritten(transcription) });
    return transcriptionFromReply(reply);
  },
  async deleteTranscription(id: string): Promise<void> {
    await invoke("transcription_delete", { id });
  },
  async loadTranscriptionAudio(id: string): Promise<StoredAudio> {
    const reply = await invoke<Raw>("transcription_audio_load", { id });
    // The native reply carries a Float32Array; plain arrays still read.
    const samples: ArrayLike<unknown> = Array.isArray(reply?.samples) || reply?.samples instanceof Float32Array ? reply.samples : [];
    return {
      samples: Float32Array.from(samples, (s) => (typeof s === "number" && Number.isFinite(s) ? s : 0)),
      sampleRate: optionalInteger(reply?.sampleRate) ?? 0,
    };
  },
};
