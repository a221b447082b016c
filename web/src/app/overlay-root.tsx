// Mounts an overlay window's view (the pill, the toast) in the overlay
// page: the window's store and the locale, on the page's own baseline
// instead of the component library's theme, which the overlay views do
// without. The views follow the store's colour theme themselves
// (features/overlay-window/theme.ts).
import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { StoreProvider } from "../state/context";
import type { AppStore } from "../state/store";
import { LocaleProvider } from "../i18n";
import "./overlay-baseline.css";

export function mountOverlay(store: AppStore, view: ReactNode): Root {
  const root = createRoot(document.getElementById("root")!);
  root.render(
    <StrictMode>
      <StoreProvider store={store}>
        <LocaleProvider>{view}</LocaleProvider>
      </StoreProvider>
    </StrictMode>,
  );
  return root;
}
