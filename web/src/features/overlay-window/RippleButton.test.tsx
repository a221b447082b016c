import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RippleButton, type RippleButtonProps } from "./RippleButton";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// The button, its ripple layer laid out 40 × 20 at (100, 50).
function mount(props: RippleButtonProps = {}) {
  act(() => root.render(<RippleButton {...props}>Open</RippleButton>));
  const button = host.querySelector("button")!;
  const layer = button.querySelector<HTMLElement>(".ov-ripple");
  if (layer) {
    layer.getBoundingClientRect = () => ({ left: 100, top: 50, width: 40, height: 20 }) as DOMRect;
    Object.defineProperty(layer, "clientWidth", { value: 40 });
    Object.defineProperty(layer, "clientHeight", { value: 20 });
  }
  return button;
}
const mouse = (target: Element, type: string, x = 0, y = 0) =>
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y })));
const waves = (button: Element) => Array.from(button.querySelectorAll<HTMLElement>(".ov-wave"));

describe("a button's press ripple", () => {
  it("grows from the pointer while held and fades out once released", () => {
    const button = mount();
    mouse(button, "mousedown", 110, 55);
    const [wave] = waves(button);
    const size = Math.sqrt(62 ** 2 + 32 ** 2);
    expect(wave.style.width).toBe(`${size}px`);
    expect(wave.style.left).toBe(`${10 - size / 2}px`);
    expect(wave.style.top).toBe(`${5 - size / 2}px`);
    act(() => void vi.advanceTimersByTime(2000));
    expect(waves(button)).toHaveLength(1);
    expect(button.querySelector(".ov-wave-leaving")).toBeNull();
    mouse(button, "mouseup", 110, 55);
    expect(button.querySelector(".ov-wave-leaving")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(549));
    expect(waves(button)).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    expect(waves(button)).toHaveLength(0);
  });

  it.each([
    ["the pointer leaves", "mouseout"],
    ["a context menu opens", "contextmenu"],
  ])("ends when %s", (_, event) => {
    const button = mount();
    mouse(button, "mousedown", 110, 55);
    mouse(button, event);
    expect(button.querySelector(".ov-wave-leaving")).not.toBeNull();
  });

  it("a centred button's ripple grows from its middle", () => {
    const button = mount({ centerRipple: true });
    mouse(button, "mousedown", 101, 51);
    const size = Math.sqrt((2 * 40 ** 2 + 20 ** 2) / 3);
    expect(waves(button)[0].style.left).toBe(`${20 - size / 2}px`);
    expect(waves(button)[0].style.top).toBe(`${10 - size / 2}px`);
  });

  it.each([
    ["without ripple", { disableRipple: true }],
    ["disabled", { disabled: true }],
  ])("a button %s shows none", (_, props) => {
    const button = mount(props);
    mouse(button, "mousedown", 110, 55);
    expect(button.querySelector(".ov-ripple")).toBeNull();
  });

  it("a disabled button is out of the tab order and marked so", () => {
    const button = mount({ disabled: true });
    expect(button.tabIndex).toBe(-1);
    expect(button.classList).toContain("ov-disabled");
  });

  it("pulses on keyboard focus when asked to, and stops when the focus goes", () => {
    const matches = Element.prototype.matches;
    vi.spyOn(Element.prototype, "matches").mockImplementation(function (this: Element, selector: string) {
      return selector === ":focus-visible" ? true : matches.call(this, selector);
    });
    const plain = mount();
    act(() => plain.focus());
    expect(waves(plain)).toHaveLength(0);
    act(() => plain.blur());
    const button = mount({ focusRipple: true });
    act(() => button.focus());
    expect(button.classList).toContain("ov-focus-visible");
    expect(button.querySelector(".ov-wave-pulsate .ov-wave-child-pulsate")).not.toBeNull();
    act(() => button.blur());
    expect(button.querySelector(".ov-wave-leaving")).not.toBeNull();
  });

  it("passes the press on", () => {
    const click = vi.fn();
    const down = vi.fn();
    const button = mount({ onClick: click, onMouseDown: down });
    mouse(button, "mousedown", 110, 55);
    act(() => button.click());
    expect(down).toHaveBeenCalledTimes(1);
    expect(click).toHaveBeenCalledTimes(1);
  });
});
