// The user's dictionary applied to a raw transcript: replacement rules act on
// single words, keep the punctuation around a word and a possessive "'s",
// and forgive one edit per twenty characters of a long word. Spoken hashtags
// ("hashtag launch", "pound sign launch") then become written ones.

export interface ReplacementRule {
  sourceValue: string;
  destinationValue: string;
}

// Similarity needed for a rule to win; below twenty characters it means an
// exact match ignoring case.
export const MIN_SIMILARITY = 0.95;

const ALNUM = /[\p{L}\p{N}]/u;

export interface SplitToken {
  leading: string;
  word: string;
  trailing: string;
}

// Leading part: characters that are neither letters nor digits; trailing
// part: an optional "'s" (any case) followed by such characters.
export function splitToken(token: string): SplitToken {
  const chars = Array.from(token);
  let start = 0;
  while (start < chars.length && !ALNUM.test(chars[start]!)) start += 1;
  let end = chars.length;
  while (end > start && !ALNUM.test(chars[end - 1]!)) end -= 1;
  if (end - start >= 2 && chars[end - 2] === "'" && (chars[end - 1] === "s" || chars[end - 1] === "S")) end -= 2;
  return {
    leading: chars.slice(0, start).join(""),
    word: chars.slice(start, end).join(""),
    trailing: chars.slice(end).join(""),
  };
}

export function levenshtein(a: string, b: string): number {
  const x = Array.from(a);
  const y = Array.from(b);
  if (x.length === 0) return y.length;
  if (y.length === 0) return x.length;
  let previous = Array.from({ length: y.length + 1 }, (_, i) => i);
  for (let i = 1; i <= x.length; i += 1) {
    const current = [i];
    for (let j = 1; j <= y.length; j += 1) {
      const cost = x[i - 1] === y[j - 1] ? 0 : 1;
      current[j] = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
    }
    previous = current;
  }
  return previous[y.length]!;
}

export function similarity(a: string, b: string): number {
  const left = a.toLowerCase();
  const right = b.toLowerCase();
  const longer = Math.max(Array.from(left).length, Array.from(right).length);
  if (longer === 0) return 1;
  return (longer - levenshtein(left, right)) / longer;
}

interface PreparedRule {
  source: string;
  destination: string;
}

function prepare(rules: ReplacementRule[]): PreparedRule[] {
  return rules
    .map((rule) => ({ source: splitToken(rule.sourceValue).word, destination: splitToken(rule.destinationValue).word }))
    .filter((rule) => rule.source.length > 0);
}

function bestRule(word: string, rules: PreparedRule[]): PreparedRule | null {
  let best: PreparedRule | null = null;
  let bestScore = -1;
  for (const rule of rules) {
    const score = similarity(word, rule.source);
    if (score > bestScore) {
      best = rule;
      bestScore = score;
    }
  }
  return bestScore >= MIN_SIMILARITY ? best : null;
}

export function applyDictionaryReplacements(text: string, rules: ReplacementRule[]): string {
  if (rules.length === 0) return text;
  const prepared = prepare(rules);
  if (prepared.length === 0) return text;
  return text
    .split(/(\s+)/u)
    .map((piece) => {
      if (piece === "" || /^\s+$/u.test(piece)) return piece;
      const token = splitToken(piece);
      if (!token.word) return piece;
      const rule = bestRule(token.word, prepared);
      return rule ? token.leading + rule.destination + token.trailing : piece;
    })
    .join("");
}

const SPOKEN_HASHTAG = /(?<![\p{L}\p{N}_])(?:hashtag|pound\s*sign)[,;:.!?]?\s+(?=[\p{L}\p{N}_])/giu;

export function normalizeSpokenHashtags(text: string): string {
  return text.replace(SPOKEN_HASHTAG, "#");
}

export function sanitizeTranscript(text: string, rules: ReplacementRule[]): string {
  return normalizeSpokenHashtags(applyDictionaryReplacements(text, rules));
}
