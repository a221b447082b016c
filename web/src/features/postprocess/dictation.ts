// The post-processing step of a dictation as the output strategy calls it:
// cleaning in the writing style (translating in the same request when it
// can), then the separate translation when the cleaning did not include it.
// Failures of the first model request propagate, so the caller can paste the
// raw text with its own notice; translation failures become warnings.
import { logger } from "../../bridge";
import { errorMessage } from "../llm/http";
import { translateTranscript } from "../translation/translation";
import { dedupeWarnings, postProcessTranscript, type PipelineDeps, type PostProcessingInput, type PostProcessingMetadata } from "./pipeline";

export interface DictationTextResult {
  transcript: string;
  warnings: string[];
  metadata: PostProcessingMetadata;
  appliedTranslation: boolean;
  translationDurationMs: number | null;
}

export async function postProcessDictation(input: PostProcessingInput, deps: PipelineDeps): Promise<DictationTextResult> {
  const cleaned = await postProcessTranscript(input, deps);
  const warnings = [...cleaned.warnings];
  let transcript = cleaned.transcript;
  let translationDurationMs: number | null = null;
  const target = input.translateToLanguage;
  if (transcript.trim() && target && !cleaned.appliedTranslation) {
    try {
      const spoken = input.dictationLanguage ?? (await deps.resolveDictationLanguage());
      if (spoken === target) logger.verbose(`Translation target ${target} matches spoken language; skipping`);
      else {
        const translated = await translateTranscript({ text: transcript, targetLanguage: target, sourceLanguage: spoken }, deps);
        transcript = translated.transcript;
        warnings.push(...translated.warnings);
        translationDurationMs = translated.durationMs;
      }
    } catch (error) {
      logger.error(`Translation failed: ${errorMessage(error)}`);
      warnings.push(`Translation failed: ${errorMessage(error)}`);
    }
  }
  return {
    transcript,
    warnings: dedupeWarnings(warnings),
    metadata: cleaned.metadata,
    appliedTranslation: cleaned.appliedTranslation,
    translationDurationMs,
  };
}
