import { afterEach, describe, expect, it, vi } from "vitest";
import { fitFont } from "./fit-font";

// A text whose width at each font size the case gives, 12 px by its stylesheet.
function text(widthAt: (px: number) => number): HTMLElement {
  const element = document.createElement("span");
  vi.spyOn(window, "getComputedStyle").mockReturnValue({ fontSize: "12px" } as CSSStyleDeclaration);
  vi.spyOn(element, "getBoundingClientRect").mockImplementation(
    () => ({ width: widthAt(element.style.fontSize ? parseFloat(element.style.fontSize) : 12) }) as DOMRect,
  );
  return element;
}

describe("fitFont", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["a text that fits keeps its own size", (px: number) => 8 * px, 110, ""],
    ["a longer text takes the proportional size, in half pixels", (px: number) => 11.5 * px, 110, "9.5px"],
    ["padding that does not shrink costs further steps", (px: number) => 10 * px + 40, 130, "9px"],
    ["no text gets smaller than the floor", (px: number) => 40 * px, 110, "9px"],
  ])("%s", (_, widthAt, room, size) => {
    const element = text(widthAt);
    fitFont(element, room);
    expect(element.style.fontSize).toBe(size);
  });

  it("measures afresh at its own size when the text changes", () => {
    let long = true;
    const element = text((px) => (long ? 11 : 8) * px);
    fitFont(element, 110);
    long = false;
    fitFont(element, 110);
    expect(element.style.fontSize).toBe("");
  });
});
