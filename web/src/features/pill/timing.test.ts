import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PillVisibility, TooltipFlash } from "./timing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("pill window visibility", () => {
  let calls: boolean[];
  let visibility: PillVisibility;
  beforeEach(() => {
    calls = [];
    visibility = new PillVisibility({ setVisible: (v) => calls.push(v) });
  });
  afterEach(() => visibility.stop());

  it("shows at once and hides 250 ms after the pill stopped being visible", () => {
    visibility.update(true);
    expect(calls).toEqual([true]);
    visibility.update(false);
    vi.advanceTimersByTime(249);
    expect(calls).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([true, false]);
  });

  it("a new recording within the delay keeps the window shown", () => {
    visibility.update(true);
    visibility.update(false);
    vi.advanceTimersByTime(200);
    visibility.update(true);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual([true]);
  });

  it("hides a window shown before the page knew, once, and sends nothing for repeats", () => {
    visibility.update(false);
    visibility.update(false);
    vi.advanceTimersByTime(250);
    visibility.update(false);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual([false]);
    visibility.update(true);
    visibility.update(true);
    expect(calls).toEqual([false, true]);
  });
});

describe("tooltip flash", () => {
  it.each<[string, unknown, number]>([
    ["the given duration", 500, 500],
    ["2000 ms without one", undefined, 2000],
    ["2000 ms for a bad one", "long", 2000],
  ])("lasts %s", (_name, duration, lasts) => {
    const states: boolean[] = [];
    const flash = new TooltipFlash((on) => states.push(on));
    flash.flash(duration);
    vi.advanceTimersByTime(lasts - 1);
    expect(states).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(states).toEqual([true, false]);
  });

  it("a new flash restarts the time", () => {
    const states: boolean[] = [];
    const flash = new TooltipFlash((on) => states.push(on));
    flash.flash(1000);
    vi.advanceTimersByTime(800);
    flash.flash(1000);
    vi.advanceTimersByTime(900);
    expect(states.at(-1)).toBe(true);
    vi.advanceTimersByTime(100);
    expect(states.at(-1)).toBe(false);
  });
});
