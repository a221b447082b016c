// The on-screen context handed to the model with a dictation: secrets
// redacted, the screen text capped and the focused field's text windowed
// around the caret, each by an estimate of the model's tokens.

export const SCREEN_CONTEXT_TOKEN_BUDGET = 1500;
export const TEXT_FIELD_TOKEN_BUDGET = 500;

function isWideCodePoint(cp: number): boolean {
  return (
    (cp >= 0x2e80 && cp <= 0x9fff) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) ||
    (cp >= 0x20000 && cp <= 0x2fa1f)
  );
}

function weight(character: string): number {
  return isWideCodePoint(character.codePointAt(0) ?? 0) ? 2 : 0.25;
}

export function estimateTokens(text: string): number {
  let sum = 0;
  for (const character of text) sum += weight(character);
  return Math.ceil(sum);
}

const REDACTIONS: [RegExp, string | ((...parts: string[]) => string)][] = [
  [/\b\d{4}[- ]\d{4}[- ]\d{4}[- ]\d{4}\b/g, "[REDACTED]"],
  [/\b\d{4}[- ]\d{6}[- ]\d{5}\b/g, "[REDACTED]"],
  [/\b\d{3}-\d{2}-\d{4}\b/g, "[REDACTED]"],
  [/\b(password|secret|token|api[_-]?key)\s*[:=]\s*\S+/gi, (_match, word) => `${word}: [REDACTED]`],
];

export function redactScreenContext(text: string): string {
  let out = text;
  for (const [pattern, replacement] of REDACTIONS)
    out = out.replace(pattern, replacement as (substring: string, ...args: string[]) => string);
  return out;
}

export function capScreenContext(text: string): string {
  let sum = 0;
  let index = 0;
  for (const character of text) {
    sum += weight(character);
    if (sum > SCREEN_CONTEXT_TOKEN_BUDGET) return `${text.slice(0, index)}\n[truncated]`;
    index += character.length;
  }
  return text;
}

export function windowTextFieldContent(text: string, cursorPosition: number | null | undefined): string {
  const estimate = estimateTokens(text);
  if (estimate <= TEXT_FIELD_TOKEN_BUDGET) return text;
  const length = text.length;
  const keep = Math.floor((length * TEXT_FIELD_TOKEN_BUDGET) / estimate);
  const centre = typeof cursorPosition === "number" ? cursorPosition : Math.floor(length / 2);
  const start = Math.max(0, centre - Math.floor(keep / 2));
  const end = Math.min(length, start + keep);
  return `${start > 0 ? "[...]" : ""}${text.slice(start, end)}${end < length ? "[...]" : ""}`;
}
