// The dictionary terms a dictation reads: replacement rules in the order the
// store holds them.
import type { AppState } from "../../state/store";
import type { ReplacementRule } from "./replacements";
import { sanitizeTranscript } from "./replacements";

interface TermLike {
  sourceValue?: unknown;
  destinationValue?: unknown;
  isReplacement?: unknown;
  isDeleted?: unknown;
}

export function replacementRules(state: AppState): ReplacementRule[] {
  const rules: ReplacementRule[] = [];
  for (const value of Object.values(state.termById)) {
    const term = value as TermLike;
    if (!term || term.isReplacement !== true || term.isDeleted === true) continue;
    if (typeof term.sourceValue !== "string" || typeof term.destinationValue !== "string") continue;
    rules.push({ sourceValue: term.sourceValue, destinationValue: term.destinationValue });
  }
  return rules;
}

export function sanitizeWithDictionary(state: AppState, transcript: string): string {
  return sanitizeTranscript(transcript, replacementRules(state));
}
