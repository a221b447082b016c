// Timers of the main window (user refresh, update check, the polls of
// open panels): a task runs at once and then at its period, and a tick that
// comes while the previous run is still going is skipped, so a slow command
// never piles up calls behind it. A poll that only feeds what is on screen
// runs only while the window is shown.

export interface PeriodicOptions {
  // false: the first run waits one period.
  immediate?: boolean;
  // Where a failed run goes; the task keeps its schedule either way.
  onError?: (error: unknown) => void;
}

export function startPeriodicTask(
  task: () => unknown,
  periodMs: number,
  options: PeriodicOptions = {},
): () => void {
  let running = false;
  let stopped = false;
  const run = () => {
    if (running || stopped) return;
    running = true;
    Promise.resolve()
      .then(task)
      .catch((error: unknown) => options.onError?.(error))
      .finally(() => {
        running = false;
      });
  };
  if (options.immediate !== false) run();
  const timer = setInterval(run, periodMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

// The window's visibility as a poll sees it: the document in the app.
export interface Visibility {
  readonly visibilityState: DocumentVisibilityState;
  addEventListener(type: "visibilitychange", listener: () => void): void;
  removeEventListener(type: "visibilitychange", listener: () => void): void;
}

const pageVisibility = (): Visibility | undefined => (typeof document === "undefined" ? undefined : document);

// startPeriodicTask while the window is shown: no tick while it is hidden
// (closed to the tray), and a run at once when it shows again.
export function startVisiblePeriodicTask(
  task: () => unknown,
  periodMs: number,
  options: PeriodicOptions = {},
  visibility: Visibility | undefined = pageVisibility(),
): () => void {
  const shown = () => visibility?.visibilityState !== "hidden";
  let stopTimer: (() => void) | null = shown() ? startPeriodicTask(task, periodMs, options) : null;
  const onVisibility = () => {
    stopTimer?.();
    stopTimer = shown() ? startPeriodicTask(task, periodMs, { ...options, immediate: true }) : null;
  };
  visibility?.addEventListener("visibilitychange", onVisibility);
  return () => {
    visibility?.removeEventListener("visibilitychange", onVisibility);
    stopTimer?.();
    stopTimer = null;
  };
}
