// Where a press ripple starts and how large it grows, as the component
// library's buttons draw it: from the pointer (or, for a centred ripple, a
// keyboard press or a focus pulse, from the middle) to a circle that covers
// the whole button.
export interface RippleBox {
  left: number;
  top: number;
  width: number;
  height: number;
  // The box's whole-pixel inner size.
  clientWidth: number;
  clientHeight: number;
}

export interface RippleOrigin {
  clientX: number;
  clientY: number;
}

export interface RippleShape {
  x: number;
  y: number;
  size: number;
}

export function rippleShape(box: RippleBox, origin: RippleOrigin | null, center: boolean): RippleShape {
  const fromMiddle = center || origin === null || (origin.clientX === 0 && origin.clientY === 0);
  const x = Math.round(fromMiddle ? box.width / 2 : origin.clientX - box.left);
  const y = Math.round(fromMiddle ? box.height / 2 : origin.clientY - box.top);
  if (center) {
    const size = Math.sqrt((2 * box.width ** 2 + box.height ** 2) / 3);
    return { x, y, size: size % 2 === 0 ? size + 1 : size };
  }
  const sizeX = Math.max(Math.abs(box.clientWidth - x), x) * 2 + 2;
  const sizeY = Math.max(Math.abs(box.clientHeight - y), y) * 2 + 2;
  return { x, y, size: Math.sqrt(sizeX ** 2 + sizeY ** 2) };
}

// How long a ripple grows in and fades out, in ms, and how long a touch
// waits before it shows one (a touch that scrolls shows none).
export const RIPPLE_MS = 550;
export const TOUCH_RIPPLE_DELAY = 80;
