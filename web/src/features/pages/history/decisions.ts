// What the history list decides, apart from how it is drawn: paging, the
// chips of a row, the date and length labels, the details dialog's values
// and the drawn waveform of a stored recording.
import type { Transcription } from "../../../data/transcription-repo";
import { browserLocale, type Locale } from "../../../i18n";
import type { ApiKey } from "../../../data/api-key-repo";
import { CANCELLED_TRANSCRIPT, FAILED_TRANSCRIPT, isPendingRow } from "../../dictation/history";

export const HISTORY_PAGE_SIZE = 50;
export const HOME_RECENT_COUNT = 5;

export interface PageMerge {
  ids: string[];
  hasMore: boolean;
}

// A further page appended to the listed ids: ids already listed are skipped;
// a full page means there may be more.
export function mergePage(listed: string[], page: Transcription[], pageSize = HISTORY_PAGE_SIZE): PageMerge {
  const seen = new Set(listed);
  const fresh = page.map((row) => row.id).filter((id) => !seen.has(id) && (seen.add(id), true));
  return { ids: [...listed, ...fresh], hasMore: page.length === pageSize };
}

// The ids after the first page arrived: the reply's order, behind any row a
// dictation added while the page loaded (newer than the reply's newest).
export function firstPageIds(listed: string[], byId: Record<string, Transcription>, page: Transcription[]): string[] {
  const inPage = new Set(page.map((row) => row.id));
  const newest = page.length > 0 ? Date.parse(page[0].createdAt) : Number.NEGATIVE_INFINITY;
  const added = listed.filter((id) => !inPage.has(id) && byId[id] && Date.parse(byId[id].createdAt) > newest);
  return [...added, ...page.map((row) => row.id)];
}

// A dictation puts its row at the front of a loaded list (and nothing else
// changes): one more in the total. Loads and deletes keep their own count.
export function addedAtFront(before: { ids: string[]; loaded: boolean }, after: string[]): boolean {
  if (!before.loaded || after.length !== before.ids.length + 1) return false;
  return !before.ids.includes(after[0]) && after.slice(1).every((id, i) => id === before.ids[i]);
}

// The offset of the next page: what is listed now (a local delete lowers it).
export function nextPageOffset(listed: string[]): number {
  return listed.length;
}

export type Chip =
  | { kind: "remote" }
  | { kind: "sent" }
  | { kind: "transcribing" }
  | { kind: "failed"; withAudio: boolean }
  | { kind: "cancelled" };

export function rowChips(row: Transcription): Chip[] {
  const chips: Chip[] = [];
  if (row.remoteStatus === "received") chips.push({ kind: "remote" });
  if (row.remoteStatus === "sent") chips.push({ kind: "sent" });
  if (isPendingRow(row)) chips.push({ kind: "transcribing" });
  if (row.transcript === FAILED_TRANSCRIPT) chips.push({ kind: "failed", withAudio: row.audio !== null });
  if (row.transcript === CANCELLED_TRANSCRIPT) chips.push({ kind: "cancelled" });
  return chips;
}

function isMarker(transcript: string): boolean {
  return transcript === FAILED_TRANSCRIPT || transcript === CANCELLED_TRANSCRIPT;
}

// A row whose recording never became text: its transcript is a marker, not
// something to copy, nor words the user dictated.
export function hasUsableText(row: Transcription): boolean {
  return row.transcript !== "" && !isMarker(row.transcript);
}

// The date and time the locale's way ("Mar 5, 2026, 4:07 PM", "05.03.2026, 16:07").
export function formatCreatedAt(iso: string, locale: Locale = browserLocale()): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// "m:ss" of the rounded duration.
export function formatLength(durationMs: number): string {
  const seconds = Math.max(0, Math.round(durationMs / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// "{n}ms" below a second, "{s.ss}s" from a second, the number the locale's
// way; null when unknown.
export function formatDuration(ms: number | null | undefined, locale: Locale = browserLocale()): string | null {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return null;
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(ms / 1000)}s`;
}

// A value of the details dialog: a catalogue text or a text shown as it is.
export type Described = { text: string } | { en: string };

const described = (en: string): Described => ({ en });

export function transcriptionModeLabel(mode: string | null): Described {
  if (mode === "api") return described("API");
  if (mode === "local") return described("Local");
  return described("Unknown");
}

export function postProcessModeLabel(mode: string | null): Described {
  return mode === "api" ? described("API") : described("Disabled");
}

export function modelSizeLabel(size: string | null): Described {
  if (!size) return described("Unknown");
  return { text: size.charAt(0).toUpperCase() + size.slice(1) };
}

export function apiKeyLabel(keyId: string | null, keys: Record<string, ApiKey>): Described {
  if (!keyId) return described("None");
  const key = keys[keyId];
  if (!key) return described("Unknown");
  return key.keySuffix ? { text: `${key.name} (••••${key.keySuffix})` } : { text: key.name };
}

// The post-processing prompt with the raw transcript shown as a placeholder.
export function shownPostProcessPrompt(prompt: string | null, raw: string | null): string {
  if (!prompt) return "";
  const needle = (raw ?? "").trim();
  return needle ? prompt.replace(needle, "<transcript>") : prompt;
}

export function shownWarnings(row: Transcription): string[] {
  return (row.warnings ?? []).map((w) => w.trim()).filter((w) => w !== "");
}

export function rawText(row: Transcription): string {
  if (row.rawTranscript) return row.rawTranscript;
  return isMarker(row.transcript) ? "" : row.transcript;
}

// The stored markers are the record's, in English; the reader gets what
// happened in their own language.
export function shownTranscript(transcript: string): Described {
  if (transcript === FAILED_TRANSCRIPT) return described("Transcription failed");
  if (transcript === CANCELLED_TRANSCRIPT) return described("Transcription cancelled");
  return { text: transcript };
}

// The seed of a recording's drawn waveform, from its id and length.
export function waveformSeed(id: string, durationMs: number): number {
  let sum = 0;
  for (let i = 0; i < id.length; i += 1) sum += id.charCodeAt(i);
  const seed = sum * 31 + Math.round(durationMs / 37) * 17;
  return seed === 0 ? 1 : seed;
}

const MODULUS = 2147483647;

export function waveformBars(id: string, durationMs: number, width: number): number[] {
  const count = Math.min(120, Math.max(24, Math.floor((width + 2) / 4)));
  let x = waveformSeed(id, durationMs) % MODULUS;
  if (x <= 0) x += MODULUS - 1;
  const next = () => {
    x = (x * 16807) % MODULUS;
    return (x - 1) / (MODULUS - 1);
  };
  const bars: number[] = [];
  for (let i = 0; i < count; i += 1) {
    const c = count <= 1 ? 0 : i / (count - 1);
    const d = Math.sin(Math.PI * c ** 0.85);
    const h = 0.45 + 0.55 * next();
    const f = 0.12 + 0.2 * next();
    const value = Math.min(1, Math.max(0.12, d * h + f));
    bars.push(Math.round(35 + 55 * value));
  }
  return bars;
}
