// Where a tooltip stands beside its anchor, as the component library's
// popper places it: below the anchor and centred on it, above when it does
// not fit below but fits above, and moved sideways to stay in the window.
// Positions are rounded to device pixels.
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Placement = "bottom" | "top";

export interface TooltipPlace {
  x: number;
  y: number;
  placement: Placement;
}

export function placeTooltip(
  anchor: Box,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  pixelRatio = 1,
): TooltipPlace {
  const x = anchor.left + anchor.width / 2 - size.width / 2;
  const y = { bottom: anchor.top + anchor.height, top: anchor.top - size.height };
  // The checks, most important first: the side it stands on, then the
  // side it is wider towards, then the other.
  const sides = (placement: Placement) => [
    placement === "bottom" ? y.bottom + size.height <= viewport.height : y.top >= 0,
    x + size.width <= viewport.width,
    x >= 0,
  ];
  const order: Placement[] = ["bottom", "top"];
  let placement: Placement = "bottom";
  for (let checks = 3; checks > 0; --checks) {
    const fitting = order.find((p) => sides(p).slice(0, checks).every(Boolean));
    if (fitting) {
      placement = fitting;
      break;
    }
  }
  const within = Math.max(0, Math.min(x, viewport.width - size.width));
  const round = (value: number) => Math.round(value * pixelRatio) / pixelRatio || 0;
  return { x: round(within), y: round(y[placement]), placement };
}
