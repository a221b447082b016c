// The language-model steps of a dictation as the output strategy's seam
// takes them: post-processing, the separate translation and the target in
// force, each reading the main window's store when it runs.
import type { AppState, AppStore } from "../../state/store";
import { translateTranscript, translationTarget, type TranslationRequest } from "../translation/translation";
import { postProcessTranscript, type PostProcessingInput } from "./pipeline";
import { pipelineDepsFromStore } from "./store-deps";

export function languageModelStepsFor(store: AppStore) {
  return {
    postProcess: (input: PostProcessingInput) => postProcessTranscript(input, pipelineDepsFromStore(store)),
    translate: (input: TranslationRequest) => translateTranscript(input, pipelineDepsFromStore(store)),
    translationTarget: (state: AppState) => translationTarget(state),
  };
}
