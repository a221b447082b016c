// The bundle is served from the application's own scheme at the origin's
// root; the native side embeds everything Vite writes.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Rendering a dialog with its styles takes seconds on a loaded two-core
    // machine; a test waits for states, so the limit only catches a hang.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
