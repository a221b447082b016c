// Translation of a dictation when post-processing did not already do it in
// its own request: the target in force (the preferences, suspended by the
// pill's switch), the separate model request with its exact prompt, and how
// its reply is read.
import { logger } from "../../bridge";
import type { ClientResolution } from "../llm";
import { CLEANING_SCHEMA, readEnvelope } from "../postprocess/reply";
import { buildGlossaryBlock, instructionLanguageName, type GlossaryEntries } from "../postprocess/prompts";
import { knownDictationLanguage } from "../languages/resolve";
import { TRANSLATION_PROMPT_TEMPLATE, TRANSLATION_SYSTEM_TEMPLATE } from "../postprocess/texts";
import { dedupeWarnings } from "../postprocess/pipeline";

export const TRANSLATION_REPLY_FORMAT = {
  name: "transcription_translation",
  description: "JSON response with the translated transcription",
  schema: CLEANING_SCHEMA,
};

export const NO_MODEL_WARNING = "Translation skipped: no AI post-processing model configured.";

export interface TranslationTargetState {
  translationTargetOverride: string | null;
  userPrefs: { translationEnabled: boolean; translationTargetLanguage: string | null } | null;
}

export function translationTarget(state: TranslationTargetState): string | null {
  if (state.translationTargetOverride === "off") return null;
  const candidate =
    state.translationTargetOverride ??
    (state.userPrefs?.translationEnabled ? state.userPrefs.translationTargetLanguage : null);
  if (!candidate || candidate === "off") return null;
  return knownDictationLanguage(candidate);
}

// The pill's switch: suspends the target in force, or lifts the suspension.
export function toggledTranslationOverride(state: TranslationTargetState): string | null {
  return translationTarget(state) !== null ? "off" : null;
}

export interface TranslationRequest {
  text: string;
  targetLanguage: string;
  sourceLanguage?: string | null;
}

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (match, name: string) => (name in values ? values[name] : match));
}

export function buildTranslationPrompt(request: TranslationRequest & { glossary: GlossaryEntries }) {
  const target = instructionLanguageName(request.targetLanguage);
  const fromSource = request.sourceLanguage ? ` from ${instructionLanguageName(request.sourceLanguage)}` : "";
  // The text is put in last so braces the speaker dictated stay as they are.
  const system = fill(TRANSLATION_SYSTEM_TEMPLATE, { fromSource, targetLanguageName: target });
  const [before, after] = fill(TRANSLATION_PROMPT_TEMPLATE, { glossaryBlock: buildGlossaryBlock(request.glossary) }).split("{text}");
  return { system, prompt: before + request.text.trim() + after };
}

export interface TranslationDeps {
  resolveClient(): ClientResolution;
  glossary(): GlossaryEntries;
  now(): number;
}

export interface TranslationResult {
  transcript: string;
  warnings: string[];
  durationMs: number | null;
}

export async function translateTranscript(request: TranslationRequest, deps: TranslationDeps): Promise<TranslationResult> {
  const text = request.text.trim();
  if (!text) return { transcript: request.text, warnings: [], durationMs: null };
  const resolution = deps.resolveClient();
  const warnings = [...resolution.warnings];
  if (!resolution.client) {
    logger.warning("Translation requested but no generative model is configured; pasting untranslated text");
    warnings.push(NO_MODEL_WARNING);
    return { transcript: request.text, warnings: dedupeWarnings(warnings), durationMs: null };
  }
  const { system, prompt } = buildTranslationPrompt({ ...request, text, glossary: deps.glossary() });
  logger.verbose(
    `Translating transcript to ${request.targetLanguage} (${text.length} chars, source=${request.sourceLanguage ?? "unknown"})`,
  );
  const start = deps.now();
  const reply = await resolution.client.generateText({
    system,
    systemCacheable: true,
    prompt,
    jsonResponse: TRANSLATION_REPLY_FORMAT,
  });
  const durationMs = Math.round(deps.now() - start);
  logger.info(`Translation complete in ${durationMs}ms`);

  let transcript = text;
  const envelope = readEnvelope(reply.text);
  if (!envelope.ok && envelope.stage === "validate") {
    logger.warning(`Translation response validation failed: ${envelope.message}`);
    warnings.push(`Translation response validation failed: ${envelope.message}`);
  } else if (!envelope.ok) {
    logger.error("Failed to parse translation response:", envelope.message);
    warnings.push(`Failed to parse translation response: ${envelope.message}`);
  } else if (envelope.processedTranscription.trim()) {
    transcript = envelope.processedTranscription.trim();
  }
  return { transcript, warnings: dedupeWarnings(warnings), durationMs };
}
