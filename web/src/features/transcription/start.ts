// What the transcription feature runs while the main window lives: the
// window's store becomes the feature's store, the local model is warmed once
// per run and model while the route is local (and what that finds is kept
// as the route's readiness), and under automation a small entry lets
// end-to-end tests drive one recording through the real session.
import type { AppStore } from "../../state/store";
import { setTranscriptionStore } from "./store-binding";
import { installTranscriptionAutomation } from "./automation";
import { bindReadiness } from "./local/readiness";

export { prewarmLocalTranscription } from "./local/readiness";

export function startTranscription(store: AppStore): () => void {
  setTranscriptionStore(store);
  const unbindReadiness = bindReadiness(store);
  const removeAutomation = installTranscriptionAutomation(store);
  return () => {
    unbindReadiness();
    removeAutomation();
    setTranscriptionStore(null);
  };
}
