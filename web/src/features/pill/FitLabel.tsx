// A one-line label that keeps within the room it is given: a text longer
// than the room at the label's own size (German's "Zum Diktieren klicken" in
// the 120 px pill) is drawn smaller, in half-pixel steps down to a floor,
// instead of breaking onto a second line. Measured once per text.
import { useLayoutEffect, useRef } from "react";

const SMALLEST_PX = 9;

export function FitLabel({ text, room }: { text: string; room: number }) {
  const label = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    const element = label.current;
    if (!element) return;
    element.style.fontSize = "";
    // Kept on one line, the label is as wide as its text at any size.
    const natural = element.getBoundingClientRect().width;
    if (natural <= room) return;
    const own = parseFloat(getComputedStyle(element).fontSize);
    const fitted = Math.floor(((own * room) / natural) * 2) / 2;
    element.style.fontSize = `${Math.max(SMALLEST_PX, fitted)}px`;
  }, [text, room]);
  return (
    <span ref={label} className="pill-label">
      {text}
    </span>
  );
}
