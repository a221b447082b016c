import { describe, expect, it } from "vitest";
import { rippleShape, type RippleBox } from "./ripple";

const box: RippleBox = { left: 100, top: 50, width: 40, height: 20, clientWidth: 40, clientHeight: 20 };

describe("a press ripple", () => {
  it.each([
    ["from the pointer, reaching the farthest corner", { clientX: 110, clientY: 55 }, false, { x: 10, y: 5, size: Math.sqrt(62 ** 2 + 32 ** 2) }],
    ["from the middle when the press has no place", null, false, { x: 20, y: 10, size: Math.sqrt(42 ** 2 + 22 ** 2) }],
    ["from the middle for a press at the screen's corner", { clientX: 0, clientY: 0 }, false, { x: 20, y: 10, size: Math.sqrt(42 ** 2 + 22 ** 2) }],
    ["centred, whatever the pointer", { clientX: 110, clientY: 55 }, true, { x: 20, y: 10, size: Math.sqrt((2 * 1600 + 400) / 3) }],
  ])("starts %s", (_, origin, center, shape) => {
    expect(rippleShape(box, origin, center)).toEqual(shape);
  });

  it("a centred ripple of an even whole size grows one pixel more", () => {
    const square = { ...box, width: 6, height: 6, clientWidth: 6, clientHeight: 6 };
    expect(rippleShape(square, null, true).size).toBe(7);
  });
});
