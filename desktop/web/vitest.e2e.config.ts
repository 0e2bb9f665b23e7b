import { defineConfig } from "vitest/config";

// Browser tests: each file builds nothing itself; globalSetup runs the one
// production build they all share.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The machine may be loaded: a condition gets ten seconds to come true.
    expect: { poll: { timeout: 10_000 } },
  },
});
