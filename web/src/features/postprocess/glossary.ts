// The glossary a dictation's requests carry: the dictionary's spellings and
// replacement pairs, then the product name and the user's name, each
// spelling once (the first spelling wins, ignoring case).
import type { GlossaryEntries } from "./prompts";

export const PRODUCT_NAME = "Razuva";

export interface GlossaryTerm {
  sourceValue: string;
  destinationValue: string;
  isReplacement: boolean;
}

function clean(text: string): string {
  return text.replace(/\0/g, "").replace(/\s+/g, " ").trim();
}

export function collectGlossaryEntries(terms: GlossaryTerm[], userName: string): GlossaryEntries {
  const sources: string[] = [];
  const replacements: { source: string; destination: string }[] = [];
  const register = (spelling: string): string => {
    const existing = sources.find((source) => source.toLowerCase() === spelling.toLowerCase());
    if (existing !== undefined) return existing;
    sources.push(spelling);
    return spelling;
  };
  for (const term of terms) {
    const source = clean(term.sourceValue ?? "");
    if (!source) continue;
    const kept = register(source);
    if (!term.isReplacement) continue;
    const destination = clean(term.destinationValue ?? "");
    if (!destination) continue;
    const duplicate = replacements.some(
      (pair) => pair.source.toLowerCase() === kept.toLowerCase() && pair.destination.toLowerCase() === destination.toLowerCase(),
    );
    if (!duplicate) replacements.push({ source: kept, destination });
  }
  register(PRODUCT_NAME);
  const name = userName.trim();
  if (name) register(name);
  return { sources, replacements };
}
