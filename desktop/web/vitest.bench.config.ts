import { defineConfig } from "vitest/config";

// The front end's benchmark: one run in Debian's Chromium, figures printed
// side by side; nothing here fails on a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.bench.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    testTimeout: 180_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
