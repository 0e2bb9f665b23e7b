import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { firstFrame } from "./plugins/firstFrame.ts";

// The desktop build embeds ../dist (desktop/dist) file by file, so the output
// must hold no inline script: the page runs under a CSP without 'unsafe-inline'.
export default defineConfig({
  plugins: [react(), firstFrame()],
  base: "/",
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "checks/**/*.test.ts"],
  },
});
