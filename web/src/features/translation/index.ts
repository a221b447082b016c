// Translation as the dictation output and the pill's switch use it.
export {
  translationTarget,
  toggledTranslationOverride,
  buildTranslationPrompt,
  translateTranscript,
  TRANSLATION_REPLY_FORMAT,
  NO_MODEL_WARNING,
  type TranslationRequest,
  type TranslationResult,
  type TranslationDeps,
} from "./translation";
export { TranslationPage } from "./TranslationPage";
