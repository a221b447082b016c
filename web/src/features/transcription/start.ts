// What the transcription feature runs while the main window lives: the
// window's store becomes the feature's store, the local model is warmed once
// per run when the route is local, and under automation a small entry lets
// end-to-end tests drive one recording through the real session.
import { logger } from "../../bridge";
import type { AppStore } from "../../state/store";
import { isGpuDevice, normaliseModelSize } from "./settings";
import { setTranscriptionStore } from "./store-binding";
import { localTranscriptionManager } from "./local/manager";
import { errorMessage } from "./providers/http";
import { installTranscriptionAutomation } from "./automation";
import { isHelperMissing } from "./local/presence";

export async function prewarmLocalTranscription(store: AppStore): Promise<void> {
  const slice = store.getState().settings.aiTranscription;
  const started = performance.now();
  try {
    await localTranscriptionManager().prewarm({ preferGpu: isGpuDevice(slice.device), model: normaliseModelSize(slice.modelSize) });
    logger.info(`[prewarm] local transcription model ready in ${Math.round(performance.now() - started)}ms`);
  } catch (error) {
    if (isHelperMissing(error)) return; // said once where it was found missing
    logger.warning(`[prewarm] local transcription failed: ${errorMessage(error)}`);
  }
}

export function startTranscription(store: AppStore): () => void {
  let prewarmed = false;
  const check = () => {
    const now = store.getState();
    if (prewarmed || !now.initialized || now.settings.aiTranscription.mode !== "local") return;
    prewarmed = true;
    void prewarmLocalTranscription(store);
  };
  setTranscriptionStore(store);
  check();
  const unsubscribe = store.subscribe(check);
  const removeAutomation = installTranscriptionAutomation(store);
  return () => {
    unsubscribe();
    removeAutomation();
    setTranscriptionStore(null);
  };
}
