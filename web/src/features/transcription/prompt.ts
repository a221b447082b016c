// The transcription prompt: the spellings the speech model should know (the
// dictionary's words, the product name and the user's name), and the check
// that drops a transcript which only repeats that prompt back, as models do
// on silence.
import type { AppState } from "../../state/store";
import { dictionaryTerms, userName, type TermRecord } from "./sources";

export const PRODUCT_NAME = "Lorvo";

export interface GlossaryEntries {
  sources: string[];
  replacements: { source: string; destination: string }[];
}

function clean(text: string | null | undefined): string {
  return (text ?? "").replace(/\0/g, "").replace(/\s+/g, " ").trim();
}

class GlossaryBuilder {
  readonly sources: string[] = [];
  readonly replacements: { source: string; destination: string }[] = [];
  private readonly spellings = new Map<string, string>();

  // Registers a spelling; the first one of a word wins and is returned.
  addSource(text: string): string | null {
    const value = clean(text);
    if (!value) return null;
    const key = value.toLowerCase();
    const kept = this.spellings.get(key);
    if (kept !== undefined) return kept;
    this.spellings.set(key, value);
    this.sources.push(value);
    return value;
  }

  addReplacement(source: string, destination: string): void {
    const target = clean(destination);
    if (!target) return;
    const exists = this.replacements.some(
      (pair) => pair.source.toLowerCase() === source.toLowerCase() && pair.destination.toLowerCase() === target.toLowerCase(),
    );
    if (!exists) this.replacements.push({ source, destination: target });
  }
}

export type GlossaryTerm = Pick<TermRecord, "sourceValue" | "destinationValue" | "isReplacement">;

// The glossary of the given terms in their order: each spelling once (the
// first one wins, ignoring case), the replacement pairs once, then the
// product name and the user's name.
export function glossaryEntriesOf(terms: readonly GlossaryTerm[], name: string): GlossaryEntries {
  const builder = new GlossaryBuilder();
  for (const term of terms) {
    const source = builder.addSource(term.sourceValue);
    if (term.isReplacement && source !== null) builder.addReplacement(source, term.destinationValue);
  }
  builder.addSource(PRODUCT_NAME);
  builder.addSource(name.trim());
  return { sources: builder.sources, replacements: builder.replacements };
}

// The glossary of the store's dictionary and user, which both the speech
// prompt and the language-model requests carry.
export function collectGlossaryEntries(state: AppState): GlossaryEntries {
  return glossaryEntriesOf(dictionaryTerms(state), userName(state));
}

export function buildTranscriptionPrompt(entries: GlossaryEntries): string {
  return entries.sources.join(", ");
}

const EDGE_PUNCTUATION = /^[\s.,!?;:。，！？；：、]+|[\s.,!?;:。，！？；：、]+$/g;

function normaliseForEcho(text: string): string {
  return text.toLowerCase().replace(/\s+/g, " ").replace(EDGE_PUNCTUATION, "").trim();
}

export function dropPromptEcho(transcript: string, prompt: string | null | undefined): string {
  if (!prompt) return transcript;
  return normaliseForEcho(transcript) === normaliseForEcho(prompt) ? "" : transcript;
}
