import { describe, expect, it } from "vitest";
import { placeTooltip } from "./tooltip-place";

const viewport = { width: 600, height: 400 };
const size = { width: 100, height: 50 };

describe("a tooltip's place", () => {
  it.each([
    ["below, centred, with room below", { left: 200, top: 100, width: 20, height: 20 }, { x: 160, y: 120, placement: "bottom" }],
    ["above when there is no room below", { left: 200, top: 340, width: 20, height: 20 }, { x: 160, y: 290, placement: "top" }],
    ["below when there is room neither way", { left: 200, top: 20, width: 20, height: 360 }, { x: 160, y: 380, placement: "bottom" }],
    ["moved right to stay in the window", { left: 10, top: 100, width: 20, height: 20 }, { x: 0, y: 120, placement: "bottom" }],
    ["moved left to stay in the window", { left: 580, top: 100, width: 20, height: 20 }, { x: 500, y: 120, placement: "bottom" }],
    ["above near a corner with no room below", { left: 580, top: 340, width: 20, height: 20 }, { x: 500, y: 290, placement: "top" }],
  ])("%s", (_, anchor, place) => {
    expect(placeTooltip(anchor, size, viewport)).toEqual(place);
  });

  it("rounds to device pixels", () => {
    const anchor = { left: 200.3, top: 100.2, width: 15, height: 14.5 };
    expect(placeTooltip(anchor, size, viewport, 2)).toEqual({ x: 158, y: 114.5, placement: "bottom" });
  });
});
