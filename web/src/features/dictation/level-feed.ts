// The live recording levels, for the views that draw them and only while they
// do. The native side sends "recording_level" only to pages that listen, so
// a page listens while at least one of its views shows levels (the pill's
// waveform, the microphone test's bars) and not at all otherwise: a hidden
// main window does no work per level report. Reports that arrive together
// (queued behind other work) are taken once, in a task of their own, with
// the latest levels; the change they make is drawn by the next frame.
import { useEffect } from "react";
import { listen as bridgeListen, type UnlistenFn } from "../../bridge";
import { useAppStoreApi } from "../../state/context";
import { applyRecordingLevels, type AppStore } from "../../state/store";

export const RECORDING_LEVEL_EVENT = "recording_level";

export interface LevelFeedDeps {
  listen: (event: string, handler: (message: { payload: unknown }) => void) => Promise<UnlistenFn>;
  // Runs `run` once the reports already queued are in; returns a cancel
  // function.
  schedule: (run: () => void) => () => void;
}

const taskSchedule = (run: () => void): (() => void) => {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
};

const defaultDeps: LevelFeedDeps = {
  listen: (event, handler) => bridgeListen(event, handler),
  schedule: taskSchedule,
};

// Levels as the views take them: the numbers of a report, anything else 0.
export function recordingLevels(raw: unknown): number[] {
  const list = Array.isArray(raw) ? raw : [];
  return list.map((level) => (typeof level === "number" && Number.isFinite(level) ? level : 0));
}

// A view that draws the levels itself, without the store.
export type LevelReceiver = (levels: number[]) => void;

// One page's subscription, shared by however many views want levels. The
// store follows the levels only while a view reads them from it; views with
// a receiver get them directly.
class LevelFeed {
  private storeUsers = 0;
  private readonly receivers = new Set<LevelReceiver>();
  private unlisten: Promise<UnlistenFn | null> | null = null;
  private latest: unknown = null;
  private cancelRun: (() => void) | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly deps: LevelFeedDeps,
  ) {}

  private get users(): number {
    return this.storeUsers + this.receivers.size;
  }

  // Returns the release of this use.
  use(receiver?: LevelReceiver): () => void {
    // The same receiver given twice is still two uses.
    const own = receiver ? (levels: number[]) => receiver(levels) : null;
    if (own) this.receivers.add(own);
    else this.storeUsers += 1;
    if (this.users === 1) this.start();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (own) this.receivers.delete(own);
      else this.storeUsers -= 1;
      if (this.users === 0) this.stop();
    };
  }

  private start(): void {
    this.unlisten = this.deps
      .listen(RECORDING_LEVEL_EVENT, ({ payload }) => this.report(payload))
      .catch((error: unknown) => {
        console.warn("Failed to listen for recording levels:", error);
        return null;
      });
  }

  private stop(): void {
    const unlisten = this.unlisten;
    this.unlisten = null;
    void unlisten?.then((stop) => stop?.());
    this.cancelRun?.();
    this.cancelRun = null;
  }

  private report(payload: unknown): void {
    if (this.users === 0) return;
    this.latest = (payload as { levels?: unknown } | null)?.levels;
    if (this.cancelRun) return;
    this.cancelRun = this.deps.schedule(() => {
      this.cancelRun = null;
      const levels = recordingLevels(this.latest);
      if (this.storeUsers > 0) this.store.setState((draft) => applyRecordingLevels(draft, levels));
      for (const receiver of Array.from(this.receivers)) receiver(levels);
    });
  }
}

const feeds = new WeakMap<AppStore, LevelFeed>();

// Follows the recording levels until the returned function is called: into
// `store.audioLevels`, or, given a receiver, into the receiver alone.
export function followRecordingLevels(
  store: AppStore,
  receiver?: LevelReceiver,
  deps: LevelFeedDeps = defaultDeps,
): () => void {
  let feed = feeds.get(store);
  if (!feed) {
    feed = new LevelFeed(store, deps);
    feeds.set(store, feed);
  }
  return feed.use(receiver);
}

// For a view that draws the levels of the store: follows them while `active`.
export function useRecordingLevels(active: boolean): void {
  const store = useAppStoreApi();
  useEffect(() => (active ? followRecordingLevels(store) : undefined), [store, active]);
}
