// Entry of the main window's page (index.html). The pill and toast windows
// load their own page (overlay-main.tsx), so this one carries none of their
// views or styles. Only "main" saves the device-local state.
import { createAppStore } from "./state/store";
import { MainView } from "./app/MainView";
import { mountWindow } from "./app/window-root";

const store = createAppStore({ persists: true });

// Under WebDriver automation the end-to-end tests read the store directly.
if (navigator.webdriver) (window as unknown as { __lorvoStore?: typeof store }).__lorvoStore = store;

mountWindow(store, <MainView />);
