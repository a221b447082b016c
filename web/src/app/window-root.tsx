// Mounts a window's view in the page: the window's store, the locale and
// the theme of the colour scheme the store holds.
import { StrictMode, useMemo, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { CssBaseline, GlobalStyles, ThemeProvider } from "@mui/material";
import { StoreProvider, useAppState } from "../state/context";
import type { AppStore } from "../state/store";
import { LocaleProvider } from "../i18n";
import { buildTheme, paletteProperties } from "./theme";

function Themed({ children }: { children: ReactNode }) {
  const colorTheme = useAppState((s) => s.colorTheme);
  const theme = useMemo(() => buildTheme(colorTheme), [colorTheme]);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <GlobalStyles styles={{ ":root": paletteProperties(theme) }} />
      {children}
    </ThemeProvider>
  );
}

export function mountWindow(store: AppStore, view: ReactNode): Root {
  const root = createRoot(document.getElementById("root")!);
  root.render(
    <StrictMode>
      <StoreProvider store={store}>
        <LocaleProvider>
          <Themed>{view}</Themed>
        </LocaleProvider>
      </StoreProvider>
    </StrictMode>,
  );
  return root;
}
