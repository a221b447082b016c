// Start-up of the language-model features in the main window. Under WebDriver
// automation it exposes the post-processing entry to the end-to-end tests
// (`window.__lorvoLlm`), so they can run the real pipeline in the running
// page; the key settings are reached through the settings route like any
// user's. Outside automation nothing is exposed.
import { invoke, logger } from "../../bridge";
import type { AppStore } from "../../state/store";
import { setNativeApiBases } from "../llm/endpoints";
import { postProcessDictation, pipelineDepsFromStore, type PostProcessingInput } from "../postprocess";
import { translationTarget } from "../translation";

export interface LlmAutomation {
  postProcessDictation(input: PostProcessingInput): ReturnType<typeof postProcessDictation>;
  translationTarget(): string | null;
}

function exposeForAutomation(store: AppStore): () => void {
  const automation: LlmAutomation = {
    postProcessDictation: (input) => postProcessDictation(input, pipelineDepsFromStore(store)),
    translationTarget: () => translationTarget(store.getState()),
  };
  (window as unknown as { __lorvoLlm?: LlmAutomation }).__lorvoLlm = automation;
  return () => {
    delete (window as unknown as { __lorvoLlm?: LlmAutomation }).__lorvoLlm;
  };
}

// The native side's service addresses, taken once at start.
async function loadNativeApiBases(): Promise<void> {
  try {
    setNativeApiBases(await invoke<Record<string, unknown>>("service_api_bases", {}));
  } catch (error) {
    logger.warning(`service addresses unavailable, using the published ones: ${String(error)}`);
  }
}

export function startLlmKeys(store: AppStore): () => void {
  void loadNativeApiBases();
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => undefined;
  return exposeForAutomation(store);
}
