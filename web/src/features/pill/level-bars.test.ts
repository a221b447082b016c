import { afterEach, describe, expect, it, vi } from "vitest";
import { LevelBarsPlacer, followLayout, measureLevelBars, type LevelBarsPlacement } from "./level-bars";

const look = { width: 120, height: 32, mode: "recording" as const, signalColor: "#ff4d6a", processingColor: "#2f6fed" };

function rect(left: number, top: number, width: number, height: number) {
  return () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
}

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("the level bars' placement", () => {
  it("cuts the bars to the inside of their holder's border and fades them with every ancestor", () => {
    document.body.innerHTML = `<div id="root" style="opacity: 0.5"><button id="pill" style="border: 1px solid red; border-radius: 16px; opacity: 0.8"><div id="box"></div></button></div>`;
    const pill = document.getElementById("pill")!;
    const box = document.getElementById("box")!;
    pill.getBoundingClientRect = rect(68, 56, 120, 32);
    box.getBoundingClientRect = rect(68, 56, 120, 32);
    const placement = measureLevelBars(box, look);
    expect(placement).toMatchObject({ x: 68, y: 56, width: 120, height: 32, mode: "recording", scale: 1 });
    expect(placement.clip).toEqual({ x: 69, y: 57, width: 118, height: 30, radius: 15 });
    expect(placement.covers).toEqual([]);
    expect(placement.opacity).toBeCloseTo(0.4);
  });

  it("leaves the bars out under the elements drawn over them that are there", () => {
    document.body.innerHTML = `<button id="pill"><div id="box"></div></button><button id="cancel" style="border-radius: 9px"></button>`;
    const cancel = document.getElementById("cancel")!;
    cancel.getBoundingClientRect = rect(176, 48, 18, 18);
    const placement = measureLevelBars(document.getElementById("box")!, { ...look, coveredBy: ["cancel", "gone"] });
    expect(placement.covers).toEqual([{ x: 176, y: 48, width: 18, height: 18, radius: 9 }]);
    expect(placement).not.toHaveProperty("coveredBy");
  });

  it("is sent once per change, and taken away once", () => {
    const sent: (LevelBarsPlacement | null)[] = [];
    const placer = new LevelBarsPlacer((bars) => (sent.push(bars), Promise.resolve(null)));
    const placement = { x: 1, y: 2, ...look, clip: { x: 1, y: 2, width: 3, height: 4, radius: 0 }, covers: [], opacity: 1, scale: 1 };
    placer.clear();
    placer.update(placement);
    placer.update({ ...placement });
    placer.update({ ...placement, mode: "loading" });
    placer.clear();
    placer.clear();
    placer.update(placement);
    expect(sent.map((bars) => bars?.mode ?? null)).toEqual(["recording", "loading", null, "recording"]);
  });

  it("reports a failed placement without throwing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const placer = new LevelBarsPlacer(() => Promise.reject(new Error("no window")));
    placer.update({ x: 0, y: 0, ...look, clip: { x: 0, y: 0, width: 0, height: 0, radius: 0 }, covers: [], opacity: 1, scale: 1 });
    await Promise.resolve();
    await Promise.resolve();
    expect(warn).toHaveBeenCalledWith("set_pill_level_bars failed:", expect.any(Error));
    warn.mockRestore();
  });
});

describe("following the layout", () => {
  it("measures at each frame while a transition runs, at its end and at a resize, and not after the stop", async () => {
    let measured = 0;
    const stop = followLayout(document, () => void (measured += 1));
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));
    document.body.dispatchEvent(new Event("transitionrun", { bubbles: true }));
    await nextFrame();
    await nextFrame();
    const during = measured;
    expect(during).toBeGreaterThanOrEqual(2);
    document.body.dispatchEvent(new Event("transitionend", { bubbles: true }));
    expect(measured).toBe(during + 1);
    await nextFrame();
    await nextFrame();
    // The last frame of the follow may still run once; then nothing.
    const settled = measured;
    await nextFrame();
    expect(measured).toBe(settled);
    window.dispatchEvent(new Event("resize"));
    expect(measured).toBe(settled + 1);
    stop();
    window.dispatchEvent(new Event("resize"));
    document.body.dispatchEvent(new Event("transitionrun", { bubbles: true }));
    await nextFrame();
    expect(measured).toBe(settled + 1);
  });
});
