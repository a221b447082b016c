// What a stopped dictation owes the interface and the history (the loading
// phase, the end of the recording mode, the pending history row, its log
// lines) waits until the dictation's text is out: each of them costs the
// page's main thread a store update, renders in this window and the
// overlays (they share its process) or a call the native main thread
// answers, while the replies of the stop and the transcription are read on
// the page's thread only once it is free and the paste needs the native
// one. A transcript that takes longer than the grace lets the work run at
// once, so a slow service shows the loading pill and keeps the audio safe
// while it works; a transcript in time gets the grace again for its paste.
// Every log record made meanwhile, wherever it is made, is held as well.
import { holdLogRecords, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";

export const OUTPUT_GRACE_MS = 80;

export class AfterOutput {
  private tasks: (() => void)[] = [];
  private done = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private openedResolve: () => void = () => undefined;
  private readonly graceMs: number;
  private readonly releaseLogs = holdLogRecords();
  // Settles when the work runs.
  readonly opened: Promise<void>;

  constructor(graceMs: number = OUTPUT_GRACE_MS) {
    this.opened = new Promise<void>((resolve) => {
      this.openedResolve = resolve;
    });
    this.graceMs = graceMs;
    this.timer = setTimeout(() => this.open(), graceMs);
  }

  // The transcript came in time: its output gets a grace of its own.
  restartGrace(): void {
    if (this.done) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.open(), this.graceMs);
  }

  get isOpen(): boolean {
    return this.done;
  }

  // Runs `task` once the text is out (at once when it is), in the order given.
  run(task: () => void): void {
    if (this.done) task();
    else this.tasks.push(task);
  }

  // The text is out, the dictation ended without one, or the grace ran out.
  open(): void {
    if (this.done) return;
    this.done = true;
    clearTimeout(this.timer);
    const tasks = this.tasks;
    this.tasks = [];
    for (const task of tasks) {
      try {
        task();
      } catch (error) {
        logger.error(`Work after a dictation's output failed: ${errorText(error)}`);
      }
    }
    this.releaseLogs();
    this.openedResolve();
  }
}
