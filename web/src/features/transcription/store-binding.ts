// The store the transcription feature works on when a caller names none:
// the main window's, bound when the feature starts with that window.
import type { AppStore } from "../../state/store";

let bound: AppStore | null = null;

export function setTranscriptionStore(store: AppStore | null): void {
  bound = store;
}

export function transcriptionStore(given?: AppStore): AppStore {
  const store = given ?? bound;
  if (!store) throw new Error("The transcription feature has not been started with a window store");
  return store;
}
