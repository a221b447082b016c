// Entry of every window's page. The query flag of the overlay windows picks
// their view; each window has its own store, and only "main" saves the
// device-local state.
import { chooseView } from "./core/window-entry";
import { createAppStore } from "./state/store";
import { MainView } from "./app/MainView";
import { ToastOverlay } from "./features/toast/ToastOverlay";
import { PillOverlay } from "./features/pill/PillOverlay";
import { mergeSync } from "./features/overlay-sync/sync";
import { listen } from "./bridge";
import { mountWindow } from "./app/window-root";

const view = chooseView(window.location.search);
const store = createAppStore({ persists: view === "main" });

// Under WebDriver automation the end-to-end tests read the store directly.
if (navigator.webdriver) (window as unknown as { __lorvoStore?: typeof store }).__lorvoStore = store;

// The overlays take their data from "main": each sync replaces the slices
// it names. The subscription lives as long as the page.
if (view !== "main") {
  listen("overlay_sync", ({ payload }) => store.setState((draft) => mergeSync(draft, payload))).catch((error) =>
    console.warn("overlay_sync subscription failed:", error),
  );
}

mountWindow(store, view === "toast" ? <ToastOverlay /> : view === "main" ? <MainView /> : <PillOverlay />);
