// The dictionary terms a dictation reads: replacement rules in the order the
// store holds them.
import type { AppState } from "../../state/store";
import type { ReplacementRule } from "./replacements";
import { sanitizeTranscript } from "./replacements";

export function replacementRules(state: AppState): ReplacementRule[] {
  const rules: ReplacementRule[] = [];
  for (const term of Object.values(state.termById)) {
    if (!term.isReplacement) continue;
    rules.push({ sourceValue: term.sourceValue, destinationValue: term.destinationValue });
  }
  return rules;
}

export function sanitizeWithDictionary(state: AppState, transcript: string): string {
  return sanitizeTranscript(transcript, replacementRules(state));
}
