// Repeats a model-list read every few seconds while a key's card is shown
// (and the window with it: a card left open when the window is closed to the
// tray reads nothing until the window shows again); a tick is skipped while
// the previous read is still running, and the results of a stopped poll are
// dropped.
import { startVisiblePeriodicTask } from "../../core/periodic";

export const MODEL_POLL_MS = 3000;

export type ModelListState =
  | { status: "checking" }
  | { status: "ready"; models: string[] }
  | { status: "error"; message: string };

export function pollModelList(
  read: () => Promise<string[]>,
  onState: (state: ModelListState) => void,
  periodMs = MODEL_POLL_MS,
): () => void {
  let stopped = false;
  const readOnce = () =>
    read().then(
      (models) => !stopped && onState({ status: "ready", models }),
      (error: unknown) => !stopped && onState({ status: "error", message: error instanceof Error ? error.message : String(error) }),
    );
  onState({ status: "checking" });
  const stopTask = startVisiblePeriodicTask(readOnce, periodMs);
  return () => {
    stopped = true;
    stopTask();
  };
}
