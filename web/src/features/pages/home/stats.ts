// The home page's figures: the greeting, the words-per-minute estimate over
// the listed history and how it compares with typing.
import type { Transcription } from "../../../data/transcription-repo";
import type { AppState } from "../../../state/store";
import { countWords } from "../../dictation/history";
import { DICTATE, resolveHotkeyCombos } from "../../hotkeys/combos";
import { formatKeyLabel, type Platform } from "../../hotkeys/keys";
import { browserLocale, type Locale } from "../../../i18n";
import { localKeyLabel } from "../../hotkeys/key-labels";
import { hasUsableText } from "../history/decisions";

export const TYPING_WPM = 40;
// Longer recordings carry about this much silence around the speech.
const PADDING_MS = 1500;
const PADDED_FROM_MS = 4000;

export interface WordsPerMinute {
  wpm: number;
  count: number;
}

export function wordsPerMinute(rows: Transcription[]): WordsPerMinute | null {
  const rates: number[] = [];
  for (const row of rows) {
    // A failed or cancelled row's marker is not speech: no words, no time.
    if (!row.audio || row.audio.durationMs <= 0 || !hasUsableText(row)) continue;
    const words = countWords(row.transcript);
    if (words === 0) continue;
    const duration = row.audio.durationMs >= PADDED_FROM_MS ? row.audio.durationMs - PADDING_MS : row.audio.durationMs;
    rates.push(words / (duration / 60000));
  }
  if (rates.length === 0) return null;
  return { wpm: Math.round(rates.reduce((a, b) => a + b, 0) / rates.length), count: rates.length };
}

// One decimal, written the locale's way ("5.3", "5,3").
export function typingMultiplier(wpm: number, locale: Locale = browserLocale()): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(wpm / TYPING_WPM);
}

export function greetingName(name: string | null | undefined): string | null {
  const trimmed = (name ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

// The platform the key labels are drawn for, from the page's user agent.
export function labelPlatform(userAgent: string): Platform {
  const agent = userAgent.toLowerCase();
  if (agent.includes("mac")) return "macos";
  if (agent.includes("win")) return "windows";
  return "linux";
}

// The key labels of the first combo of the dictate action, or none, in the
// names the locale's keyboards print.
export function dictateKeyLabels(state: AppState, platform: Platform, locale: Locale = browserLocale()): string[] {
  const combo = resolveHotkeyCombos(state, DICTATE, platform)[0];
  return combo ? combo.map((key) => localKeyLabel(formatKeyLabel(key, platform), locale)) : [];
}
