// The theme's colours the overlay windows draw with, as plain data: the
// overlays' page does without the component library, whose theme object
// and styling engine would cost each overlay page megabytes of its own. A
// test holds these values to the built theme (app/theme.ts), so the two
// cannot drift apart.
import type { ColorTheme } from "../../state/store";

export interface OverlayColors {
  primary: string;
  // The primary colour at the hover opacity: a text button's hovered face.
  primaryHover: string;
  error: string;
  paper: string;
  text: string;
  // An icon button's colour, and its hovered face.
  actionActive: string;
  actionHover: string;
  // A raised card (elevation 8): its shadow, and the light the dark theme
  // lays over a raised surface.
  cardShadow: string;
  cardOverlay: string;
  tooltip: string;
  // The values the native title-bar synchroniser reads (app/theme.ts).
  level0: string;
  level2: string;
}

const SHARED = {
  error: "#f44336",
  text: "#fff",
  actionActive: "#fff",
  actionHover: "rgba(255, 255, 255, 0.08)",
  cardShadow: "0px 5px 5px -3px rgba(0,0,0,0.2),0px 8px 10px 1px rgba(0,0,0,0.14),0px 3px 14px 2px rgba(0,0,0,0.12)",
  cardOverlay: "linear-gradient(rgba(255, 255, 255, 0.119), rgba(255, 255, 255, 0.119))",
  tooltip: "rgba(97, 97, 97, 0.92)",
  level2: "rgba(255, 255, 255, 0.12)",
};

export const OVERLAY_COLORS: Record<ColorTheme, OverlayColors> = {
  signal: { ...SHARED, primary: "#90caf9", primaryHover: "rgba(144, 202, 249, 0.08)", paper: "#1e1e1e", level0: "#121212" },
  ember: { ...SHARED, primary: "#ff7a45", primaryHover: "rgba(255, 122, 69, 0.08)", paper: "#241b18", level0: "#1a1412" },
};

// The theme's font stack.
export const OVERLAY_FONT = '"Roboto", "Helvetica", "Arial", sans-serif';

// The style properties of the document element the overlays' stylesheets
// read, with the title bar's three.
export function overlayProperties(colors: OverlayColors): Record<string, string> {
  return {
    "--overlay-primary": colors.primary,
    "--overlay-primary-hover": colors.primaryHover,
    "--overlay-error": colors.error,
    "--overlay-paper": colors.paper,
    "--overlay-text": colors.text,
    "--overlay-action-active": colors.actionActive,
    "--overlay-action-hover": colors.actionHover,
    "--overlay-card-shadow": colors.cardShadow,
    "--overlay-card-overlay": colors.cardOverlay,
    "--overlay-tooltip": colors.tooltip,
    "--overlay-font": OVERLAY_FONT,
    "--app-palette-level0": colors.level0,
    "--app-palette-text-primary": colors.text,
    "--app-palette-level2": colors.level2,
  };
}
