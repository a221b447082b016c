// The overlays' colours are the built theme's.
import { describe, expect, it } from "vitest";
import { alpha, getOverlayAlpha } from "@mui/material/styles";
import { buildTheme, paletteProperties } from "../../app/theme";
import type { ColorTheme } from "../../state/store";
import { OVERLAY_COLORS, OVERLAY_FONT, overlayProperties, type OverlayColors } from "./colors";

function fromTheme(colorTheme: ColorTheme): OverlayColors {
  const theme = buildTheme(colorTheme);
  const { palette } = theme;
  const raised = alpha("#fff", getOverlayAlpha(8));
  return {
    primary: palette.primary.main,
    primaryHover: alpha(palette.primary.main, palette.action.hoverOpacity),
    error: palette.error.main,
    paper: palette.background.paper,
    text: palette.text.primary,
    actionActive: palette.action.active,
    actionHover: alpha(palette.action.active, palette.action.hoverOpacity),
    cardShadow: theme.shadows[8],
    cardOverlay: `linear-gradient(${raised}, ${raised})`,
    tooltip: alpha(palette.grey[700], 0.92),
    level0: palette.background.default,
    level2: palette.divider,
  };
}

describe.each(["signal", "ember"] as const)("the overlays' colours of the %s theme", (colorTheme) => {
  it("are the built theme's", () => {
    expect(OVERLAY_COLORS[colorTheme]).toEqual(fromTheme(colorTheme));
  });

  it("publish the title bar's properties as the theme does", () => {
    const properties = overlayProperties(OVERLAY_COLORS[colorTheme]);
    expect(properties).toMatchObject(paletteProperties(buildTheme(colorTheme)));
  });
});

it("the overlays' font is the theme's", () => {
  expect(OVERLAY_FONT).toBe(buildTheme("signal").typography.fontFamily);
});
