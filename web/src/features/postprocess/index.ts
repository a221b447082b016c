// The post-processing pipeline as the dictation output and re-transcription
// use it.
export {
  postProcessTranscript,
  postProcessingDeadlineMs,
  PostProcessingDeadlineExceeded,
  TIMED_OUT_WARNING,
  type PostProcessingInput,
  type PostProcessingResult,
  type PostProcessingMetadata,
  type PipelineDeps,
  type ScreenContextInfo,
  type TextFieldInfo,
} from "./pipeline";
export { postProcessDictation, type DictationTextResult } from "./dictation";
export { pipelineDepsFromStore, resolveDictationLanguage } from "./store-deps";
export { languageModelStepsFor } from "./steps";
export { isShortCleanTranscript } from "./gate";
export { estimateTokens, redactScreenContext, capScreenContext, windowTextFieldContent } from "./context";
export { buildPostProcessingSystemPrompt, buildPostProcessingPrompt, buildGlossaryBlock, type GlossaryEntries } from "./prompts";
export { parseCleaningReply, extractJsonText, CLEANING_REPLY_FORMAT } from "./reply";
export { collectGlossaryEntries } from "./glossary";
export { validateDictationLanguage, DICTATION_LANGUAGES } from "./languages";
