// The card number painted over everything into the top-left corner of an
// overlay's every frame (see reveal.ts). It takes no pointer input and lies
// outside the window's shape, so it never shows.
import { useSyncExternalStore } from "react";
import { MARKER_SIZE, markerColor, type OverlayReveal } from "./reveal";

export function RevealMarker({ sequence }: { sequence: number }) {
  return (
    <div
      data-overlay-card={sequence}
      style={{
        position: "fixed",
        left: 0,
        top: 0,
        width: MARKER_SIZE,
        height: MARKER_SIZE,
        background: markerColor(sequence),
        pointerEvents: "none",
        zIndex: 2147483647,
      }}
    />
  );
}

// The card number of `reveal`, for a view whose card changes with it.
export function useRevealSequence(reveal: OverlayReveal): number {
  return useSyncExternalStore(
    (listener) => reveal.subscribe(listener),
    () => reveal.sequence,
  );
}
