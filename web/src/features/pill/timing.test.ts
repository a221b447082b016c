import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OverlayReveal } from "../overlay-window/reveal";
import { recordingCommands } from "../../test/overlay-commands";
import { PillVisibility, TooltipFlash } from "./timing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("pill window visibility", () => {
  let calls: string[];
  let paints: (() => void)[];
  let visibility: PillVisibility;
  beforeEach(() => {
    const recorded = recordingCommands();
    calls = recorded.calls;
    paints = [];
    const reveal = new OverlayReveal(recorded.commands, () => new Promise<void>((done) => paints.push(done)), 0);
    visibility = new PillVisibility({ setVisible: (v) => void calls.push(`visible:${v}`) }, reveal);
  });
  afterEach(() => visibility.stop());

  const paint = async () => {
    paints.splice(0).forEach((done) => done());
    await vi.advanceTimersByTimeAsync(0);
  };
  const shows = () => calls.filter((c) => c.startsWith("visible"));

  it("shows at once and hides 250 ms after the pill stopped being visible", () => {
    visibility.update(true);
    expect(shows()).toEqual(["visible:true"]);
    visibility.update(false);
    vi.advanceTimersByTime(249);
    expect(shows()).toEqual(["visible:true"]);
    vi.advanceTimersByTime(1);
    expect(shows()).toEqual(["visible:true", "visible:false"]);
  });

  it("a new recording within the delay keeps the window shown", () => {
    visibility.update(true);
    visibility.update(false);
    vi.advanceTimersByTime(200);
    visibility.update(true);
    vi.advanceTimersByTime(1000);
    expect(shows()).toEqual(["visible:true"]);
  });

  it("hides a window shown before the page knew, once, and sends nothing for repeats", () => {
    visibility.update(false);
    visibility.update(false);
    vi.advanceTimersByTime(250);
    visibility.update(false);
    vi.advanceTimersByTime(1000);
    expect(shows()).toEqual(["visible:false"]);
    visibility.update(true);
    visibility.update(true);
    expect(shows()).toEqual(["visible:false", "visible:true"]);
  });

  it("each showing is concealed until painted, and a new showing gets a new card", async () => {
    visibility.update(true);
    expect(calls).toEqual(["conceal:1", "visible:true"]);
    await paint();
    expect(calls.at(-1)).toBe("reveal:1");
    visibility.update(false);
    vi.advanceTimersByTime(250);
    visibility.update(true);
    await paint();
    expect(calls.slice(-3)).toEqual(["conceal:2", "visible:true", "reveal:2"]);
  });

  it("outline changes while shown ask for a newer frame, many during one reveal as one more", async () => {
    visibility.outlineChanged();
    expect(paints).toHaveLength(0);
    visibility.update(true);
    visibility.outlineChanged();
    visibility.outlineChanged();
    await paint();
    await paint();
    await paint();
    expect(calls.filter((c) => c.startsWith("reveal"))).toEqual(["reveal:1", "reveal:2"]);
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
