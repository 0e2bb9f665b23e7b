import { build } from "vite";
import { fileURLToPath } from "node:url";

// One production build for every browser test, written to a folder of its own
// so that a test run never touches desktop/dist while the C++ build reads it.
export default async function setup() {
  const root = fileURLToPath(new URL("..", import.meta.url));
  const outDir = fileURLToPath(new URL("../node_modules/.e2e-dist", import.meta.url));
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  process.env.VANTORIX_E2E_DIST = outDir;
}
