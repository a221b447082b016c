// The live recording levels, for the views that draw them and only while they
// do. The native side sends "recording_level" only to pages that listen, so
// a page listens while at least one of its views shows levels (the pill's
// waveform, the microphone test's bars) and not at all otherwise: a hidden
// main window does no work per level report. Reports that arrive within one
// display frame reach the store once, with the latest levels, so the store
// and its subscribers change at most once a frame.
import { useEffect } from "react";
import { listen as bridgeListen, type UnlistenFn } from "../../bridge";
import { useAppStoreApi } from "../../state/context";
import { applyRecordingLevels, type AppStore } from "../../state/store";

export const RECORDING_LEVEL_EVENT = "recording_level";

export interface LevelFeedDeps {
  listen: (event: string, handler: (message: { payload: unknown }) => void) => Promise<UnlistenFn>;
  // Runs `run` before the next display frame; returns a cancel function.
  schedule: (run: () => void) => () => void;
}

const frameSchedule = (run: () => void): (() => void) => {
  const frame = requestAnimationFrame(run);
  return () => cancelAnimationFrame(frame);
};

const defaultDeps: LevelFeedDeps = {
  listen: (event, handler) => bridgeListen(event, handler),
  schedule: frameSchedule,
};

// One page's subscription, shared by however many views want levels.
class LevelFeed {
  private users = 0;
  private unlisten: Promise<UnlistenFn | null> | null = null;
  private latest: unknown = null;
  private cancelFrame: (() => void) | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly deps: LevelFeedDeps,
  ) {}

  // Returns the release of this use.
  use(): () => void {
    this.users += 1;
    if (this.users === 1) this.start();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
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
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  private report(payload: unknown): void {
    if (this.users === 0) return;
    this.latest = (payload as { levels?: unknown } | null)?.levels;
    if (this.cancelFrame) return;
    this.cancelFrame = this.deps.schedule(() => {
      this.cancelFrame = null;
      const levels = this.latest;
      this.store.setState((draft) => applyRecordingLevels(draft, levels));
    });
  }
}

const feeds = new WeakMap<AppStore, LevelFeed>();

// Keeps `store.audioLevels` following the recording until the returned
// function is called.
export function followRecordingLevels(store: AppStore, deps: LevelFeedDeps = defaultDeps): () => void {
  let feed = feeds.get(store);
  if (!feed) {
    feed = new LevelFeed(store, deps);
    feeds.set(store, feed);
  }
  return feed.use();
}

// For a view that draws the levels: follows them while `active`.
export function useRecordingLevels(active: boolean): void {
  const store = useAppStoreApi();
  useEffect(() => (active ? followRecordingLevels(store) : undefined), [store, active]);
}
