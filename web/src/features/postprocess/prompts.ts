// Assembles the post-processing request: the fixed system text, a prefix
// that is the same for every dictation in one style and language (so
// providers with prompt caching can cache it), and a suffix that carries
// the per-dictation context and the transcript.
import {
  CHINESE_EXAMPLES,
  CHINESE_PUNCTUATION,
  ENGLISH_EXAMPLES,
  FORMATTING_RULES,
  JAPANESE_EXAMPLES,
  JAPANESE_PUNCTUATION,
  KOREAN_PUNCTUATION,
  SYSTEM_TEXT,
} from "./texts";
import { languageName } from "../languages/table";
import type { GlossaryEntries } from "../transcription/prompt";

export type { GlossaryEntries };

// The name an instruction uses: "auto" asks for no translation; other codes
// are named by their part before the first "-", else by the code itself.
export function instructionLanguageName(code: string): string {
  if (code === "auto") return "the same language the transcript is already in — do not translate it";
  return languageName(code.split("-")[0] ?? code) ?? code;
}

export interface PromptContext {
  rawTranscript: string;
  dictationLanguage: string;
  // Set when translation is part of this request.
  translateToLanguage: string | null;
  userName: string;
  styleInstructions: string;
  glossary: GlossaryEntries;
  screenContext: string | null; // already redacted and capped
  textFieldContent: string | null; // already redacted and windowed
  cursorPosition: number | null;
}

export function buildPostProcessingSystemPrompt(): string {
  return SYSTEM_TEXT;
}

export function buildGlossaryBlock(glossary: GlossaryEntries): string {
  if (glossary.sources.length === 0 && glossary.replacements.length === 0) return "";
  const lines = ["GLOSSARY"];
  if (glossary.sources.length > 0) lines.push(`Use these spellings when applicable: ${glossary.sources.join(", ")}.`);
  if (glossary.replacements.length > 0)
    lines.push(
      "When the transcript contains the source phrase, substitute the destination: " +
        glossary.replacements.map(({ source, destination }) => `"${source}" → "${destination}"`).join(", ") +
        ".",
    );
  return `\n${lines.join("\n")}\n`;
}

function punctuationBlock(code: string): string | null {
  if (code.startsWith("zh")) return CHINESE_PUNCTUATION;
  if (code.startsWith("ja")) return JAPANESE_PUNCTUATION;
  if (code.startsWith("ko")) return KOREAN_PUNCTUATION;
  return null;
}

function examplesBlock(code: string): string {
  if (code.startsWith("zh")) return CHINESE_EXAMPLES;
  if (code.startsWith("ja")) return JAPANESE_EXAMPLES;
  return ENGLISH_EXAMPLES;
}

export function targetLanguageOf(context: Pick<PromptContext, "translateToLanguage" | "dictationLanguage">): string {
  return context.translateToLanguage ?? context.dictationLanguage;
}

function translationBlock(context: PromptContext): string {
  if (!context.translateToLanguage) return "";
  const from = instructionLanguageName(context.dictationLanguage);
  const to = instructionLanguageName(context.translateToLanguage);
  return (
    `\nTRANSLATION: The transcript is dictated in ${from}. Translate it into ${to} as part of cleaning it — ` +
    `the final text must be written entirely in ${to}, with all formatting and style rules applied to the ${to} output. ` +
    `Leave code, identifiers, URLs, @mentions, and #hashtags untranslated.\n`
  );
}

function screenBlock(context: PromptContext): string {
  if (!context.screenContext) return "";
  return (
    "\n<screen-context>\n" +
    "Text visible on the speaker's screen. Use this only when the transcript contains a clearly ambiguous or homophone span. " +
    "Do not substitute words that were transcribed correctly.\n" +
    `${context.screenContext}\n</screen-context>\n`
  );
}

function fieldBlock(context: PromptContext): string {
  if (!context.textFieldContent) return "";
  const cursor = context.cursorPosition === null ? "unknown" : String(context.cursorPosition);
  return (
    "\n<text-field-context>\n" +
    `Text already in the speaker's input field. Cursor is at position ${cursor}. Do not repeat this text in your output.\n` +
    `${context.textFieldContent}\n</text-field-context>\n`
  );
}

export function buildPostProcessingPrompt(context: PromptContext): { prefix: string; suffix: string } {
  const target = targetLanguageOf(context);
  const name = context.userName.trim();
  const speakerLine = name ? ` Speaker name (for self-reference if tone requires): ${name}.` : "";
  const punctuation = punctuationBlock(target);
  const prefix =
    `Rewrite the transcript at the bottom into what the speaker would have written. Target language: ${instructionLanguageName(target)}.${speakerLine}\n` +
    `${translationBlock(context)}\n` +
    `<style-instructions>\n${context.styleInstructions}\n</style-instructions>\n` +
    FORMATTING_RULES +
    (punctuation ? `\n${punctuation}\n` : "") +
    `\n${examplesBlock(target)}` +
    buildGlossaryBlock(context.glossary);
  const suffix =
    `\n${screenBlock(context)}${fieldBlock(context)}\n<transcript>\n${context.rawTranscript}\n</transcript>\n\n` +
    "Return only the JSON envelope containing the rewritten transcript.\n";
  return { prefix, suffix };
}
