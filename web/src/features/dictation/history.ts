// The history record of a dictation. The audio and an empty row are written
// as soon as the recorder stopped, so the recording survives whatever comes
// next; the final write completes the row with the text, timings and
// warnings. A row that never gets its final write is marked failed or
// cancelled (audio kept for re-transcription), never left pending.
import { logger } from "../../bridge";
import { errorText, showSnackbar } from "../../core/snackbar";
import { LOCAL_USER_ID } from "../../data/user";
import { newTranscription, transcriptionRepository, type Transcription } from "../../data/transcription-repo";
import type { AppState, AppStore } from "../../state/store";
import { storeRecordingAudio, type AudioSnapshot, type RecordedAudio } from "./audio";
import { recordedLength } from "../transcription/recorded-audio";
import type { PostProcessMetadata, TranscriptionMetadata } from "./seams";
import { text } from "./text";
import { saved, type UserWriter } from "../styles/editing";

export const FAILED_TRANSCRIPT = "[Transcription Failed]";
export const CANCELLED_TRANSCRIPT = "[Transcription Cancelled]";
export const INTERRUPTED_WARNING = "Transcription was interrupted before it finished.";
export const CANCELLED_WARNING = "Transcription was cancelled before it finished.";

export type HistoryRecord = Transcription;

// The repository calls the history needs; tests and callers may swap it.
export type HistoryRepository = Pick<
  typeof transcriptionRepository,
  "createTranscription" | "updateTranscription" | "listTranscriptions"
>;

let history: HistoryRepository = transcriptionRepository;

export function setHistoryRepository(next: HistoryRepository | null): void {
  history = next ?? transcriptionRepository;
}

export function putAtFront(store: AppStore, record: HistoryRecord): void {
  store.setState((draft) => {
    draft.transcriptionById[record.id] = record;
    draft.transcriptions.transcriptionIds = [record.id, ...draft.transcriptions.transcriptionIds.filter((id) => id !== record.id)];
  });
}

function incognito(state: AppState): boolean {
  return state.userPrefs?.incognitoModeEnabled === true;
}

function isUsableRate(rate: unknown): rate is number {
  return typeof rate === "number" && Number.isFinite(rate) && rate > 0;
}

export interface PendingRecord {
  id: string;
  audioSnapshot: AudioSnapshot | null;
  // Whether the empty row exists; when it does not, the final write creates it.
  rowCreated: boolean;
  // The row as it was written, when it was.
  row?: HistoryRecord;
}

export function pendingRow(id: string, audio: AudioSnapshot | null, now = new Date()): HistoryRecord {
  return newTranscription({ id, transcript: "", createdAt: now.toISOString(), createdByUserId: LOCAL_USER_ID, audio });
}

// The row is written at once and put at the front of the history list once
// `listed` settles: putting it there redraws the list, which the dictation
// passes as its own output, so the redraw never holds up the paste. A row
// the final write has listed meanwhile stays as that write left it.
export async function createPendingTranscription(
  store: AppStore,
  audio: RecordedAudio,
  listed: Promise<unknown> = Promise.resolve(),
): Promise<PendingRecord | null> {
  if (incognito(store.getState())) {
    logger.verbose("Incognito mode: skipping pending transcription");
    return null;
  }
  if (!isUsableRate(audio.sampleRate)) {
    logger.warning(`createPendingTranscription: invalid sample rate ${audio.sampleRate}`);
    return null;
  }
  if (recordedLength(audio) === 0) {
    logger.warning("createPendingTranscription: no samples");
    return null;
  }
  const id = crypto.randomUUID();
  let audioSnapshot: AudioSnapshot | null = null;
  try {
    audioSnapshot = await storeRecordingAudio(id, audio);
    logger.info(`Pre-saved audio for ${id} (${audioSnapshot.durationMs}ms)`);
  } catch (error) {
    logger.error(`Failed to pre-save audio: ${errorText(error)}`);
  }
  let row: HistoryRecord | undefined;
  try {
    const created = await history.createTranscription(pendingRow(id, audioSnapshot));
    row = created;
    const list = () => {
      if (!store.getState().transcriptionById[created.id]) putAtFront(store, created);
    };
    void listed.then(list, list);
  } catch (error) {
    logger.error(`Failed to create pending transcription row: ${errorText(error)}`);
  }
  return { id, audioSnapshot, rowCreated: row !== undefined, row };
}

// A row is still pending when it has neither a transcript nor a raw
// transcript nor warnings: the final write always sets one of them.
export function isPendingRow(record: HistoryRecord): boolean {
  return record.transcript === "" && (record.rawTranscript === null || record.rawTranscript === undefined) && !record.warnings;
}

export function closedRow(record: HistoryRecord, reason: "cancelled" | "interrupted"): HistoryRecord {
  return {
    ...record,
    transcript: reason === "cancelled" ? CANCELLED_TRANSCRIPT : FAILED_TRANSCRIPT,
    rawTranscript: "",
    warnings: [reason === "cancelled" ? CANCELLED_WARNING : INTERRUPTED_WARNING],
  };
}

// Closes the pending row of a dictation that ended before its final write.
export async function closePendingTranscription(
  store: AppStore,
  pending: PendingRecord,
  reason: "cancelled" | "interrupted",
): Promise<void> {
  const known = store.getState().transcriptionById[pending.id] as HistoryRecord | undefined;
  const row = closedRow(known ?? pending.row ?? pendingRow(pending.id, pending.audioSnapshot), reason);
  try {
    const write = pending.rowCreated ? history.updateTranscription : history.createTranscription;
    putAtFront(store, await write(row));
    logger.info(`Closed pending transcription ${pending.id} (${reason})`);
  } catch (error) {
    logger.error(`Failed to close pending transcription ${pending.id}: ${errorText(error)}`);
  }
}

// Rows a previous run left pending (the page was reloaded or the app ended
// between the recorder's stop and the final write) are closed at start. No
// dictation of this page can be pending yet, so every such row is stale.
export const STALE_SCAN_LIMIT = 50;

export async function completeStalePendingRows(): Promise<number> {
  let rows: HistoryRecord[];
  try {
    rows = await history.listTranscriptions({ limit: STALE_SCAN_LIMIT, offset: 0 });
  } catch (error) {
    logger.warning(`Failed to scan for unfinished transcriptions: ${errorText(error)}`);
    return 0;
  }
  let closed = 0;
  for (const row of rows.filter(isPendingRow)) {
    try {
      await history.updateTranscription(closedRow(row, "interrupted"));
      closed += 1;
    } catch (error) {
      logger.error(`Failed to close unfinished transcription ${row.id}: ${errorText(error)}`);
    }
  }
  if (closed > 0) logger.info(`Closed ${closed} unfinished transcription(s) from an earlier run`);
  return closed;
}

export function countWords(transcript: string | null | undefined): number {
  if (!transcript) return 0;
  return transcript
    .trim()
    .split(/\s+/u)
    .filter((piece) => piece.length > 0)
    .reduce((sum, piece) => sum + Math.ceil(Array.from(piece).length / 100), 0);
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function monthKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}`;
}

export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function addWordUsage(users: UserWriter, count: number, now = new Date()): Promise<boolean> {
  if (count <= 0) return Promise.resolve(false);
  const month = monthKey(now);
  return saved(users.updateUser((user) => {
    if (user.wordsThisMonthMonth !== month) {
      user.wordsThisMonth = 0;
      user.wordsThisMonthMonth = month;
    }
    user.wordsThisMonth += count;
    user.wordsTotal += count;
  }, text("Failed to update usage metrics. Please try again.")));
}

export function updateStreak(store: AppStore, users: UserWriter, now = new Date()): Promise<boolean> {
  const today = dayKey(now);
  const user = store.getState().userById[LOCAL_USER_ID];
  if (user?.streakRecordedAt === today) return Promise.resolve(false);
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  return saved(users.updateUser((next) => {
    next.streak = next.streakRecordedAt === yesterday ? (next.streak ?? 0) + 1 : 1;
    next.streakRecordedAt = today;
  }, text("Failed to update streak. Please try again.")));
}

export interface StoreRecordInput {
  audio: RecordedAudio;
  rawTranscript: string | null;
  sanitizedTranscript: string | null;
  transcript: string | null;
  transcriptionMetadata: TranscriptionMetadata;
  postProcessMetadata: PostProcessMetadata;
  warnings: string[];
  pending: PendingRecord | null;
  remoteStatus: string | null;
  remoteDeviceId: string | null;
}

// The transcription and post-processing facts a history record keeps, absent
// ones as null.
export function recordMetadata(t: TranscriptionMetadata, p: PostProcessMetadata) {
  return {
    modelSize: t.modelSize ?? null,
    inferenceDevice: t.inferenceDevice ?? null,
    transcriptionPrompt: t.transcriptionPrompt ?? null,
    transcriptionApiKeyId: t.transcriptionApiKeyId ?? null,
    transcriptionMode: t.transcriptionMode ?? null,
    transcriptionDurationMs: t.transcriptionDurationMs ?? null,
    postProcessPrompt: p.postProcessPrompt ?? null,
    postProcessApiKeyId: p.postProcessApiKeyId ?? null,
    postProcessMode: p.postProcessMode ?? null,
    postProcessDevice: p.postProcessDevice ?? null,
    postprocessDurationMs: p.postprocessDurationMs ?? null,
  };
}

// What the record of a dictation says of the route it took when its
// transcription failed and left no metadata of its own: the mode, and the
// key or the model it was to use.
export function routeMetadata(route: unknown): TranscriptionMetadata {
  const r = (route ?? {}) as { kind?: unknown; apiKeyId?: unknown; transcriptionModelSize?: unknown };
  if (r.kind === "local")
    return { transcriptionMode: "local", modelSize: typeof r.transcriptionModelSize === "string" ? r.transcriptionModelSize : null };
  if (r.kind === "api") return { transcriptionMode: "api", transcriptionApiKeyId: typeof r.apiKeyId === "string" ? r.apiKeyId : null };
  return {};
}

export function finalRecord(input: StoreRecordInput, id: string, audio: AudioSnapshot | null, now = new Date()): HistoryRecord {
  const hasWarnings = input.warnings.length > 0;
  const output = input.transcript ?? "";
  return {
    id,
    transcript: output || (!input.rawTranscript && hasWarnings ? FAILED_TRANSCRIPT : ""),
    createdAt: now.toISOString(),
    createdByUserId: LOCAL_USER_ID,
    isDeleted: false,
    rawTranscript: input.rawTranscript || output || "",
    sanitizedTranscript: input.sanitizedTranscript ?? null,
    ...recordMetadata(input.transcriptionMetadata, input.postProcessMetadata),
    warnings: hasWarnings ? [...input.warnings] : null,
    remoteStatus: input.remoteStatus === "sent" ? "sent" : null,
    remoteDeviceId: input.remoteStatus === "sent" ? input.remoteDeviceId : null,
    audio,
  };
}

export async function storeTranscriptionRecord(
  store: AppStore,
  users: UserWriter,
  input: StoreRecordInput,
): Promise<{ transcription: HistoryRecord | null; wordCount: number }> {
  logger.verbose("Storing transcription record");
  const rate = input.audio.sampleRate;
  if (typeof rate !== "number" || Number.isNaN(rate)) {
    logger.error("Received audio payload without sample rate");
    showSnackbar(store, text("Recording missing sample rate. Please try again."), { mode: "error" });
    return { transcription: null, wordCount: 0 };
  }
  const count = recordedLength(input.audio);
  if (rate <= 0 || count === 0) {
    logger.warning(`Skipping store: rate=${rate}, sampleCount=${count}`);
    return { transcription: null, wordCount: 0 };
  }
  const words = countWords(input.transcript);
  const prefs = store.getState().userPrefs;
  if (prefs?.incognitoModeEnabled) {
    const includeInStats = prefs.incognitoModeIncludeInStats === true;
    logger.verbose(`Incognito mode: skipping storage (includeInStats=${includeInStats}, words=${words})`);
    if (words > 0 && includeInStats && !(await addWordUsage(users, words))) console.warn("Failed to update usage metrics");
    return { transcription: null, wordCount: words };
  }
  const pending = input.pending;
  const id = pending?.id ?? crypto.randomUUID();
  // The pending row may be missing even with an id: then it is created now.
  const update = pending?.rowCreated === true;
  let audio = pending?.audioSnapshot ?? null;
  if (!update && !audio) {
    try {
      audio = await storeRecordingAudio(id, input.audio);
    } catch (error) {
      console.warn("Failed to persist audio snapshot", error);
    }
  }
  let stored: HistoryRecord;
  try {
    const record = finalRecord(input, id, audio);
    stored = update ? await history.updateTranscription(record) : await history.createTranscription(record);
  } catch (error) {
    console.warn("Failed to store transcription", error);
    logger.error(`Failed to store transcription: ${errorText(error)}`);
    showSnackbar(store, text("Unable to save transcription. Please try again."), { mode: "error" });
    return { transcription: null, wordCount: 0 };
  }
  putAtFront(store, stored);
  if (words > 0 && !(await addWordUsage(users, words))) console.warn("Failed to update usage metrics");
  return { transcription: stored, wordCount: words };
}
