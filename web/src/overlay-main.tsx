// Entry of the pill and toast windows' page (overlay.html). It carries only
// what those two views draw: no main interface, no routes, and in the built
// bundle only the catalogue of the current locale. The query flag picks the
// view; the store is the window's own and takes its data from "main". The
// page does without the component library: its views draw plain elements
// with their own stylesheets, so it costs the web process less memory.
import { chooseView } from "./core/window-entry";
import { createAppStore } from "./state/store";
import { ToastOverlay } from "./features/toast/ToastOverlay";
import { PillOverlay } from "./features/pill/PillOverlay";
import { mergeSync } from "./features/overlay-sync/sync";
import { listen } from "./bridge";
import { mountOverlay } from "./app/overlay-root";

const view = chooseView(window.location.search) === "toast" ? "toast" : "pill";
const store = createAppStore({ persists: false });

// Under WebDriver automation the end-to-end tests read the store directly.
if (navigator.webdriver) (window as unknown as { __lorvoStore?: typeof store }).__lorvoStore = store;

// Each sync replaces the slices it names. The subscription lives as long as
// the page.
listen("overlay_sync", ({ payload }) => store.setState((draft) => mergeSync(draft, payload))).catch((error) =>
  console.warn("overlay_sync subscription failed:", error),
);

// The page's root, for a test to unmount.
export const root = mountOverlay(store, view === "toast" ? <ToastOverlay /> : <PillOverlay />);
