// Entry of the main window's page (index.html). The pill and toast windows
// load their own page (overlay-main.tsx), so this one carries none of their
// views or styles. Only "main" saves the device-local state.
import { createAppStore } from "./state/store";
import { MainView } from "./app/MainView";
import { mountWindow } from "./app/window-root";
import { heldKeysOf, type HeldKeys } from "./features/hotkeys/held-keys";

const store = createAppStore({ persists: true });

// Under WebDriver automation the end-to-end tests read the store and the
// held keys directly.
if (navigator.webdriver) {
  const page = window as unknown as { __lorvoStore?: typeof store; __lorvoHeldKeys?: HeldKeys };
  page.__lorvoStore = store;
  page.__lorvoHeldKeys = heldKeysOf(store);
}

mountWindow(store, <MainView />);
