// One-line texts that keep within the room they are given: a text wider
// than its room at its own size (German's "Zum Diktieren klicken" in the
// 120 px pill, French's key hint in the 256 px window) is drawn smaller, in
// half-pixel steps down to a floor, instead of breaking onto a second line
// or running out of the window. Parts sized in em shrink with it.
import { useLayoutEffect, type RefObject } from "react";

const SMALLEST_PX = 9;
const STEP_PX = 0.5;

// Kept on one line, an element's content is as wide as its text at any
// size; the element's own box may be held narrower by its container, its
// content running over.
function contentWidth(element: HTMLElement): number {
  return Math.max(element.getBoundingClientRect().width, element.scrollWidth);
}

export function fitFont(element: HTMLElement, room: number): void {
  element.style.fontSize = "";
  const natural = contentWidth(element);
  if (!(natural > room)) return;
  const own = parseFloat(getComputedStyle(element).fontSize);
  // Padding and gaps do not shrink with the text: from the proportional
  // size, a step down at a time until it fits.
  let size = Math.max(SMALLEST_PX, Math.floor((own * room) / natural / STEP_PX) * STEP_PX);
  element.style.fontSize = `${size}px`;
  while (size > SMALLEST_PX && contentWidth(element) > room) {
    size -= STEP_PX;
    element.style.fontSize = `${size}px`;
  }
}

// Fits the element whenever its text or its room changes; `room` is given
// the element, for a room that depends on where it stands.
export function useFittedFont(
  element: RefObject<HTMLElement | null>,
  room: number | ((element: HTMLElement) => number),
  text: string,
): void {
  useLayoutEffect(() => {
    const current = element.current;
    if (current) fitFont(current, typeof room === "number" ? room : room(current));
  }, [element, room, text]);
}
