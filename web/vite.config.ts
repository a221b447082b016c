// The bundle is served from the application's own scheme at the origin's
// root; the native side embeds everything Vite writes.
//
// One build writes both pages: the main window's (index.html) and the pill
// and toast windows' (overlay.html). The overlays' pages run in the main
// window's web process, so both pages load the same hashed chunks of React,
// MUI and the shared code: the process keeps one copy of each script's source
// and compiled code instead of one per build. Code only the main window uses
// stays in its own entry chunk, out of the overlay page's start.
import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const source = (file: string) => decodeURIComponent(new URL(file, import.meta.url).pathname);

// In the built bundle the i18n module's "./messages" resolves to the
// current-locale catalogue: the system language is fixed for the life of the
// process, so a page loads its locale's catalogue alone. The tests keep every
// catalogue.
function currentLocaleCatalogue(): Plugin {
  const i18nIndex = source("./src/i18n/index.ts");
  return {
    name: "lorvo-current-locale-catalogue",
    enforce: "pre",
    apply: "build",
    resolveId(id, importer) {
      if (id === "./messages" && importer === i18nIndex) return source("./src/i18n/current-catalogue.ts");
      return null;
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), currentLocaleCatalogue()],
  base: "/",
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // The native build names the folder in LORVO_WEB_DIST.
    outDir: loadEnv(mode, ".", "LORVO_WEB_").LORVO_WEB_DIST || "dist",
    emptyOutDir: true,
    rollupOptions: { input: { index: source("./index.html"), overlay: source("./overlay.html") } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Rendering a dialog with its styles takes seconds on a loaded two-core
    // machine; a test waits for states, so the limit only catches a hang.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
}));
