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
export { pipelineDepsFromStore } from "./store-deps";
export { resolveDictationLanguage, validateDictationLanguage } from "../languages/resolve";
export { languageModelStepsFor } from "./steps";
export { isShortCleanTranscript } from "./gate";
export { estimateTokens, redactScreenContext, capScreenContext, windowTextFieldContent } from "./context";
export { buildPostProcessingSystemPrompt, buildPostProcessingPrompt, buildGlossaryBlock, type GlossaryEntries } from "./prompts";
export { parseCleaningReply, extractJsonText, CLEANING_REPLY_FORMAT } from "./reply";
export { collectGlossaryEntries } from "../transcription/prompt";
export { DICTATION_LANGUAGES } from "../languages/table";
