import { describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import { followRecordingLevels, RECORDING_LEVEL_EVENT, type LevelFeedDeps } from "./level-feed";

// A page's event subscription and the runs of queued reports, by hand.
function fakePage() {
  const handlers = new Set<(message: { payload: unknown }) => void>();
  const frames: (() => void)[] = [];
  const listened: string[] = [];
  let unlistens = 0;
  const deps: LevelFeedDeps = {
    listen: async (event, handler) => {
      listened.push(event);
      handlers.add(handler);
      return () => {
        unlistens += 1;
        handlers.delete(handler);
      };
    },
    schedule: (run) => {
      frames.push(run);
      return () => frames.splice(frames.indexOf(run), 1);
    },
  };
  return {
    deps,
    listened,
    unlistens: () => unlistens,
    frames,
    report: (levels: unknown) => handlers.forEach((handler) => handler({ payload: { levels } })),
    frame: () => frames.splice(0).forEach((run) => run()),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("recording levels", () => {
  it("are listened to once for however many views show them, and not after the last one goes", async () => {
    const store = createAppStore({ persists: false });
    const page = fakePage();
    const first = followRecordingLevels(store, undefined, page.deps);
    const second = followRecordingLevels(store, undefined, page.deps);
    await settle();
    expect(page.listened).toEqual([RECORDING_LEVEL_EVENT]);
    first();
    first();
    await settle();
    expect(page.unlistens()).toBe(0);
    second();
    await settle();
    expect(page.unlistens()).toBe(1);
    const again = followRecordingLevels(store, undefined, page.deps);
    await settle();
    expect(page.listened).toEqual([RECORDING_LEVEL_EVENT, RECORDING_LEVEL_EVENT]);
    again();
  });

  it("reports that arrive together reach the store once, with the latest report and non-numbers as 0", async () => {
    const store = createAppStore({ persists: false });
    const page = fakePage();
    const changes = vi.fn();
    store.subscribe(changes);
    const stop = followRecordingLevels(store, undefined, page.deps);
    await settle();
    page.report([0.1, 0.2]);
    page.report([0.3, 0.4]);
    page.report([0.5, null, "a", Infinity]);
    expect(changes).not.toHaveBeenCalled();
    expect(page.frames).toHaveLength(1);
    page.frame();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(store.getState().audioLevels).toEqual([0.5, 0, 0, 0]);
    page.report([0.25]);
    page.frame();
    expect(store.getState().audioLevels).toEqual([0.25]);
    stop();
  });

  it("leave nothing pending when the last view goes between a report and its run", async () => {
    const store = createAppStore({ persists: false });
    const page = fakePage();
    const stop = followRecordingLevels(store, undefined, page.deps);
    await settle();
    page.report([0.7]);
    stop();
    expect(page.frames).toHaveLength(0);
    page.report([0.9]);
    page.frame();
    expect(store.getState().audioLevels).toEqual([]);
  });

  it("reach a drawing view directly and the store only while a view reads it there", async () => {
    const store = createAppStore({ persists: false });
    const page = fakePage();
    const changes = vi.fn();
    store.subscribe(changes);
    const drawn: number[][] = [];
    const draw = followRecordingLevels(store, (levels) => drawn.push(levels), page.deps);
    await settle();
    page.report([0.5, "a"]);
    page.frame();
    expect(drawn).toEqual([[0.5, 0]]);
    expect(changes).not.toHaveBeenCalled();
    const reader = followRecordingLevels(store, undefined, page.deps);
    page.report([0.25]);
    page.frame();
    expect(drawn.at(-1)).toEqual([0.25]);
    expect(store.getState().audioLevels).toEqual([0.25]);
    reader();
    page.report([0.75]);
    page.frame();
    expect(drawn.at(-1)).toEqual([0.75]);
    expect(store.getState().audioLevels).toEqual([0.25]);
    draw();
    await settle();
    expect(page.unlistens()).toBe(1);
    page.report([1]);
    page.frame();
    expect(drawn).toHaveLength(3);
  });

  it("a refused subscription is reported and leaves the store alone", async () => {
    const store = createAppStore({ persists: false });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const stop = followRecordingLevels(store, undefined, {
      listen: () => Promise.reject("invalid event"),
      schedule: () => () => undefined,
    });
    await settle();
    expect(warn).toHaveBeenCalledWith("Failed to listen for recording levels:", "invalid event");
    stop();
    warn.mockRestore();
  });
});
