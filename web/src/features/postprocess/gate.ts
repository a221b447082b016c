// The short-clean gate: a short sentence that already reads as written
// text, with nothing the model would change, skips the model request.

export const SHORT_CLEAN_LIMIT = 30;

const SPOKEN_PUNCTUATION = [
  "period",
  "full stop",
  "comma",
  "question mark",
  "exclamation point",
  "exclamation mark",
  "colon",
  "semicolon",
  "open quote",
  "close quote",
  "open paren",
  "close paren",
  "hyphen",
  "dash",
  "new line",
  "new paragraph",
  "hashtag",
  "at sign",
];

const CJK_PUNCTUATION_WORDS = ["句号", "逗号", "问号", "感叹号", "冒号", "分号", "换行", "分段", "新段落", "まる", "てん", "改行"];

const MISHEARD_WORDS = [
  "cache",
  "cage",
  "symlinks",
  "sink links",
  "whisper",
  "whisker",
  "tensorflow",
  "ten sore flow",
  "main",
  "mane",
  "groq",
  "groqs",
  "lines",
  "limes",
  "site",
  "cite",
  "sight",
  "console",
  "consul",
  "lorvo",
  "lore vo",
  "haiku",
];

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// A whole-word pattern: spaces in the phrase match any whitespace run, and
// the neighbours, if any, are not ASCII letters or digits.
function wholeWord(phrase: string): RegExp {
  const body = phrase.split(" ").map(escape).join("\\s+");
  return new RegExp(`(?<![A-Za-z0-9])${body}(?![A-Za-z0-9])`, "i");
}

const SPOKEN_PATTERNS = SPOKEN_PUNCTUATION.map(wholeWord);
const MISHEARD_PATTERNS = MISHEARD_WORDS.map(wholeWord);

function startsCleanly(text: string): boolean {
  const first = String.fromCodePoint(text.codePointAt(0) ?? 0);
  const cp = first.codePointAt(0) ?? 0;
  if (
    (cp >= 0x3400 && cp <= 0x9fff) ||
    (cp >= 0x3040 && cp <= 0x309f) ||
    (cp >= 0x30a0 && cp <= 0x30ff) ||
    (cp >= 0xac00 && cp <= 0xd7af)
  )
    return true;
  const upper = first.toUpperCase();
  return /\p{L}/u.test(first) && upper !== first.toLowerCase() && first === upper;
}

function hasRepeats(text: string): boolean {
  const words = text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .split(/\s+/)
    .filter(Boolean);
  for (let i = 0; i + 1 < words.length; i++) if (words[i] === words[i + 1]) return true;
  for (let i = 0; i + 3 < words.length; i++) if (words[i] === words[i + 2] && words[i + 1] === words[i + 3]) return true;
  return false;
}

export function isShortCleanTranscript(
  rawTranscript: string,
  glossarySources: string[],
  replacementSources: string[],
): boolean {
  const text = rawTranscript.trim();
  if (!text || text.length > SHORT_CLEAN_LIMIT) return false;
  if (!/[.!?。！？]$/u.test(text)) return false;
  if (!startsCleanly(text)) return false;
  if (hasRepeats(text)) return false;
  const lower = text.toLowerCase();
  if (SPOKEN_PATTERNS.some((pattern) => pattern.test(lower))) return false;
  if (CJK_PUNCTUATION_WORDS.some((word) => text.includes(word))) return false;
  if (MISHEARD_PATTERNS.some((pattern) => pattern.test(lower))) return false;
  for (const source of [...glossarySources, ...replacementSources]) {
    const needle = source.trim().toLowerCase();
    if (needle && lower.includes(needle)) return false;
  }
  return true;
}
