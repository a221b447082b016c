// The bundle is served from the application's own scheme at the origin's
// root; the native side embeds everything Vite writes.
//
// Two builds write into one folder: the main window's page (index.html) and,
// with `--mode overlay`, the pill and toast windows' page (overlay.html). The
// overlay build is separate so that its catalogue module can differ: it loads
// the current locale's catalogue alone instead of all of them.
import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const source = (file: string) => decodeURIComponent(new URL(file, import.meta.url).pathname);

// In the overlay build the i18n module's "./messages" resolves to the
// current-locale catalogue.
function currentLocaleCatalogue(): Plugin {
  const i18nIndex = source("./src/i18n/index.ts");
  return {
    name: "lorvo-current-locale-catalogue",
    enforce: "pre",
    resolveId(id, importer) {
      if (id === "./messages" && importer === i18nIndex) return source("./src/i18n/current-catalogue.ts");
      return null;
    },
  };
}

export default defineConfig(({ mode }) => {
  const overlay = mode === "overlay";
  return {
    plugins: overlay ? [react(), currentLocaleCatalogue()] : [react()],
    base: "/",
    build: {
      target: "es2022",
      assetsInlineLimit: 0,
      chunkSizeWarningLimit: 4096,
      // Both builds go where LORVO_WEB_DIST names (the native build sets it).
      outDir: loadEnv(mode, ".", "LORVO_WEB_").LORVO_WEB_DIST || "dist",
      // The overlay build adds its files next to the main build's.
      emptyOutDir: !overlay,
      rollupOptions: { input: source(overlay ? "./overlay.html" : "./index.html") },
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
      // Rendering a dialog with its styles takes seconds on a loaded two-core
      // machine; a test waits for states, so the limit only catches a hang.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  };
});
