import { describe, expect, it } from "vitest";
import { COLOR_FADE_MS, WaveformModel, barCount, barScales, changedBars, fadeColor, layoutBars, levelTarget } from "./waveform";

describe("bars", () => {
  it.each([
    [120, 24],
    [30, 6],
    [10, 6],
    [52, 10],
  ])("a box %i wide holds %i bars", (width, count) => expect(barCount(width)).toBe(count));

  it("centres the bars and clamps their height between the floor and the box", () => {
    const bars = layoutBars([0, 0.5, 2], 20, 32);
    expect(bars.map((b) => b.x)).toEqual([3.5, 8.5, 13.5]);
    expect(bars.map((b) => b.height)).toEqual([2.56, 16, 32]);
    expect(bars.map((b) => b.y)).toEqual([(32 - 2.56) / 2, 8, 0]);
    expect(bars.map((b) => b.opacity)).toEqual([0.35, 0.675, 1]);
  });

  it("keeps a 2 px floor in a low box", () => {
    expect(layoutBars([0], 10, 10)[0].height).toBe(2);
  });
});

describe("drawn bars", () => {
  it.each<[string, number[], number[]]>([
    ["silence lies on the floor", [0, 0.01], [0.08, 0.08]],
    ["a sample is its share of the box", [0.5, 0.25], [0.5, 0.25]],
    ["loud samples fill the box", [1, 3], [1, 1]],
  ])("%s", (_name, history, scales) => expect(barScales(history, 32)).toEqual(scales));

  it.each<[string, number[], number[], number[]]>([
    ["nothing moved", [0.1, 0.2], [0.1, 0.2], []],
    ["one bar moved", [0.1, 0.2, 0.3], [0.1, 0.25, 0.3], [1]],
    ["less than a quarter pixel keeps the drawing", [0.5, 0.5], [0.5 + 0.2 / 32, 0.5 - 0.25 / 32], [1]],
    ["a new count redraws every bar", [0.1], [0.1, 0.1], [0, 1]],
  ])("%s", (_name, drawn, next, changed) => expect(changedBars(drawn, next, 32)).toEqual(changed));

  it("a flat history that shifts draws nothing new, a raised one redraws the bars it moved", () => {
    const model = new WaveformModel(6);
    const flat = barScales(model.history, 32);
    model.step(true, false);
    expect(changedBars(flat, barScales(model.history, 32), 32)).toEqual([]);
    model.pushLevels(new Array(12).fill(1));
    model.step(true, false);
    const raised = barScales(model.history, 32);
    expect(changedBars(flat, raised, 32)).toEqual([5]);
    model.step(true, false);
    expect(changedBars(raised, barScales(model.history, 32), 32)).toEqual([4, 5]);
  });
});

describe("level target", () => {
  it.each<[string, number[], number | null]>([
    ["silence", new Array(12).fill(0), 0],
    ["no report", [], null],
    ["one loud band lifts the target", [1, ...new Array(11).fill(0)], Math.min(1, Math.sqrt(1 / 12 * 0.6 + 0.8) * 1.3)],
    ["full scale saturates", new Array(12).fill(1), 1],
    ["a non-number counts as 0", [NaN, 0.04, ...new Array(10).fill(0)], Math.sqrt((0.04 / 12) * 0.6 + 0.04 * 0.8) * 1.3],
  ])("%s", (_name, levels, target) => {
    const got = levelTarget(levels);
    if (target === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(target, 10);
  });
});

describe("animation", () => {
  it("glides toward the target, decays it, and shifts the history left", () => {
    const model = new WaveformModel(6);
    model.pushLevels(new Array(12).fill(1));
    expect(model.step(true, false)).toBe(true);
    expect(model.level).toBeCloseTo(0.7);
    expect(model.target).toBeCloseTo(0.64);
    expect(model.history).toEqual([0, 0, 0, 0, 0, model.level]);
    const first = model.level;
    model.step(true, false);
    expect(model.level).toBeCloseTo(first + (0.64 - first) * 0.7);
    expect(model.history.slice(-2)).toEqual([first, model.level]);
  });

  it("settles to exactly 0 after the levels stop", () => {
    const model = new WaveformModel(24);
    model.pushLevels(new Array(12).fill(0.5));
    for (let i = 0; i < 200; i++) model.step(true, false);
    expect(model.level).toBe(0);
    expect(model.target).toBe(0);
    expect(model.history.every((v) => v === 0)).toBe(true);
  });

  it("pulses while processing and follows the level again once active", () => {
    const model = new WaveformModel(6);
    model.step(false, true);
    expect(model.history.at(-1)).toBeCloseTo(0.14 * (1 + Math.sin(0.48 / 0.55)));
    model.step(true, true);
    expect(model.history.at(-1)).toBe(0);
  });

  it("resets flat and stops when neither recording nor processing", () => {
    const model = new WaveformModel(6);
    model.pushLevels([1]);
    model.step(true, false);
    expect(model.step(false, false)).toBe(false);
    expect([model.level, model.target, model.phase]).toEqual([0, 0, 0]);
    expect(model.history).toEqual(new Array(6).fill(0));
  });

  it("keeps the phase within one turn", () => {
    const model = new WaveformModel(6);
    for (let i = 0; i < 100; i++) model.step(false, true);
    expect(model.phase).toBeGreaterThanOrEqual(0);
    expect(model.phase).toBeLessThan(2 * Math.PI);
  });
});

describe("colour fade", () => {
  const fade = { from: "#ff4d6a", to: "#1976d2", start: 1000 };
  it.each([
    ["at its start", fade, 1000, "#ff4d6a"],
    ["half way", fade, 1000 + COLOR_FADE_MS / 2, "#8c629e"],
    ["once over", fade, 1000 + COLOR_FADE_MS, "#1976d2"],
    ["long after", fade, 99_000, "#1976d2"],
    ["between colours it cannot mix", { from: "red", to: "#1976d2", start: 1000 }, 1010, "#1976d2"],
  ])("gives the colour %s", (_, given, now, shown) => expect(fadeColor(given, now)).toBe(shown));
});
