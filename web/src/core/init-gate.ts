// The gate that holds the main window's interface back until its data is
// there: the sign-in state resolved, the member and user step, the data load
// and the first read of the enterprise file. A change of the sign-in state
// closes it again and the steps after it run anew.
import { logger } from "../bridge";

// The part of a window's store the gate reads and writes.
export interface GateStore {
  getState(): { initialized: boolean };
  setState(updater: (draft: { initialized: boolean }) => void): void;
}

export type GateStep = "auth" | "member" | "data" | "config";
// A performance mark at the moment the gate opens: start-up timing (the
// start-up benchmark reads it) and the web inspector's timeline see it.
export const GATE_OPEN_MARK = "lorvo:initialized";

export const GATE_STEPS: readonly GateStep[] = ["auth", "member", "data", "config"];

export function gateOpen(done: ReadonlySet<GateStep>): boolean {
  return GATE_STEPS.every((step) => done.has(step));
}

export class InitGate {
  private done = new Set<GateStep>(["member"]);

  constructor(private readonly store: GateStore) {}

  markDone(step: GateStep): void {
    this.done.add(step);
    if (!gateOpen(this.done) || this.store.getState().initialized) return;
    this.store.setState((draft) => {
      draft.initialized = true;
    });
    logger.info("App fully initialized");
    performance.mark?.(GATE_OPEN_MARK);
  }

  // A new sign-in state: everything but the member step waits again.
  authChanged(): void {
    this.done = new Set<GateStep>(["member"]);
    if (this.store.getState().initialized)
      this.store.setState((draft) => {
        draft.initialized = false;
      });
  }
}
