// The two colour themes. Each also publishes the palette values the native
// title bar follows as style properties of the document element.
import { createTheme, type Theme } from "@mui/material";
import type { ColorTheme } from "../state/store";

export function buildTheme(colorTheme: ColorTheme): Theme {
  return createTheme({
    palette:
      colorTheme === "ember"
        ? { mode: "dark", primary: { main: "#ff7a45" }, background: { default: "#1a1412", paper: "#241b18" } }
        : { mode: "dark", background: { default: "#121212", paper: "#1e1e1e" } },
  });
}

// The style properties the title-bar synchroniser reads.
export function paletteProperties(theme: Theme): Record<string, string> {
  return {
    "--app-palette-level0": theme.palette.background.default,
    "--app-palette-text-primary": theme.palette.text.primary,
    "--app-palette-level2": theme.palette.divider,
  };
}
