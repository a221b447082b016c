// Timers of the main window (permission poll, enterprise file, user refresh):
// a task runs at once and then at its period, and a tick that comes while the
// previous run is still going is skipped, so a slow command never piles up
// calls behind it.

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
