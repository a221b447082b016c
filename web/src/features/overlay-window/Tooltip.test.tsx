import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tooltip } from "./Tooltip";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <Tooltip title={<pre>{'{ "command": "ls" }'}</pre>} data-role="anchor">
        i
      </Tooltip>,
    ),
  );
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  // Past the time within which the next tooltip opens at once.
  act(() => void vi.advanceTimersByTime(1000));
  vi.useRealTimers();
});

const anchor = () => host.querySelector<HTMLElement>('[data-role="anchor"]')!;
const tooltip = () => document.querySelector<HTMLElement>('[role="tooltip"]');
const pass = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
// The pointer moves from one element to another: the events a browser sends.
function move(from: Element | null, to: Element | null) {
  act(() => {
    from?.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: to }));
    to?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: from }));
  });
}

describe("a tooltip", () => {
  it("opens a moment after the pointer comes over its anchor, naming it", () => {
    move(document.body, anchor());
    pass(99);
    expect(tooltip()).toBeNull();
    pass(1);
    expect(tooltip()?.textContent).toBe('{ "command": "ls" }');
    expect(anchor().getAttribute("aria-labelledby")).toBe(tooltip()?.id);
    pass(200);
    expect(tooltip()?.querySelector<HTMLElement>(".ov-tooltip")?.style.opacity).toBe("1");
  });

  it("stays open while the pointer is over the tooltip, and goes once it leaves both", () => {
    move(document.body, anchor());
    pass(300);
    const shown = tooltip()!;
    move(anchor(), shown.firstElementChild);
    pass(1000);
    expect(tooltip()).toBe(shown);
    expect(shown.classList).toContain("ov-tooltip-open");
    move(shown.firstElementChild, document.body);
    pass(1);
    expect(shown.classList).not.toContain("ov-tooltip-open");
    expect(shown.querySelector<HTMLElement>(".ov-tooltip")?.style.opacity).toBe("0");
    pass(200);
    expect(tooltip()).toBeNull();
  });

  it("opens at once again soon after it closed", () => {
    move(document.body, anchor());
    pass(300);
    move(anchor(), document.body);
    pass(300);
    expect(tooltip()).toBeNull();
    move(document.body, anchor());
    pass(0);
    expect(tooltip()).not.toBeNull();
  });

  it("does not open when the pointer only passes over", () => {
    move(document.body, anchor());
    pass(50);
    move(anchor(), document.body);
    pass(500);
    expect(tooltip()).toBeNull();
  });

  it("closes on Escape", () => {
    move(document.body, anchor());
    pass(300);
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    pass(200);
    expect(tooltip()).toBeNull();
  });
});
