// The overlay views follow the store's colour theme through style
// properties of the document element, which their stylesheets read; the
// values the page's script needs itself (the loading pill's colour, handed
// to the native level bars) come from the same data.
import { useLayoutEffect } from "react";
import { useAppState } from "../../state/context";
import { OVERLAY_COLORS, overlayProperties, type OverlayColors } from "./colors";

export function useOverlayColors(): OverlayColors {
  const colors = OVERLAY_COLORS[useAppState((s) => s.colorTheme)] ?? OVERLAY_COLORS.signal;
  useLayoutEffect(() => {
    const style = document.documentElement.style;
    for (const [name, value] of Object.entries(overlayProperties(colors))) style.setProperty(name, value);
  }, [colors]);
  return colors;
}
