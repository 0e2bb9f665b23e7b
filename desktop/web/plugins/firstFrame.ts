import { build, type Plugin, type ResolvedConfig, type Rollup } from "vite";
import react from "@vitejs/plugin-react";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

/** Where the page's root element opens and closes in index.html. */
const ROOT_ELEMENT = '<div id="root"></div>';

/**
 * The main window's first frame, drawn before the application's chunk runs.
 * At build time the real components render to markup (react-dom/server, in a
 * build of their own for node), which goes into the page as an inert template;
 * the page's script becomes a small boot module that shows the template in the
 * main window only, lets that frame paint, and then imports the application's
 * chunk (preloaded meanwhile).
 */
export function firstFrame(): Plugin {
  let config: ResolvedConfig;
  return {
    name: "vantorix-first-frame",
    apply: "build",
    enforce: "post",
    configResolved(c) {
      config = c;
    },
    async generateBundle(_options, bundle) {
      if (config.build.ssr) return;
      const page = bundle["index.html"];
      const entry = Object.values(bundle).find((f): f is Rollup.OutputChunk => f.type === "chunk" && f.isEntry);
      if (!page || page.type !== "asset" || !entry) this.error("first frame: no index.html with an entry chunk in the bundle");
      const entryUrl = config.base + entry.fileName;
      const html = String(page.source);
      const script = `<script type="module" crossorigin src="${entryUrl}"></script>`;
      if (!html.includes(script) || !html.includes(ROOT_ELEMENT)) this.error("first frame: index.html has no entry script or root element where expected");

      const markup = await renderMarkup(config.root, config.base, config.build.assetsInlineLimit);
      const boot = await bootScript(config.root, entryUrl);
      const ref = this.emitFile({ type: "asset", name: "boot.js", source: boot });
      const bootUrl = config.base + this.getFileName(ref);
      page.source = html
        .replace(script, `<script type="module" crossorigin src="${bootUrl}"></script>`)
        .replace(ROOT_ELEMENT, `${ROOT_ELEMENT}\n    <template id="vx-first-frame">${markup}</template>`);
    },
  };
}

/** The chunks of a build run with `write: false`. */
function chunksOf(out: Awaited<ReturnType<typeof build>>): Rollup.OutputChunk[] {
  return (Array.isArray(out) ? out : [out])
    .flatMap((o) => ("output" in o ? o.output : []))
    .filter((f): f is Rollup.OutputChunk => f.type === "chunk");
}

/** The boot module for the browser, with the application's chunk to import after the first frame. */
async function bootScript(root: string, entryUrl: string): Promise<string> {
  const out = await build({
    configFile: false,
    root,
    logLevel: "silent",
    define: { __VX_ENTRY__: JSON.stringify(entryUrl) },
    build: {
      write: false,
      target: "es2022",
      modulePreload: false,
      rollupOptions: {
        input: join(root, "src/boot.ts"),
        output: { format: "es" },
      },
    },
  });
  const chunks = chunksOf(out);
  if (chunks.length !== 1) throw new Error(`first frame: the boot module built as ${chunks.length} chunks, not one`);
  return chunks[0].code;
}

/** The main window's first render as markup, from the real components built for node. */
async function renderMarkup(root: string, base: string, assetsInlineLimit: ResolvedConfig["build"]["assetsInlineLimit"]): Promise<string> {
  const out = await build({
    configFile: false,
    root,
    logLevel: "silent",
    base,
    plugins: [react()],
    // Assets as the page's own build names them.
    build: { assetsInlineLimit, write: false, ssr: join(root, "src/firstFrame.tsx"), target: "node20", rollupOptions: { output: { format: "es" } } },
  });
  const chunks = chunksOf(out);
  // Written next to the packages so that the build's external imports resolve.
  const dir = join(root, "node_modules/.first-frame", String(process.pid));
  mkdirSync(dir, { recursive: true });
  try {
    for (const c of chunks) {
      mkdirSync(dirname(join(dir, c.fileName)), { recursive: true });
      writeFileSync(join(dir, c.fileName), c.code);
    }
    const main = chunks.find((c) => c.isEntry);
    if (!main) throw new Error("first frame: the render built no entry");
    return await renderInWorker(pathToFileURL(join(dir, main.fileName)).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * Runs the render in a thread of its own: the page's modules start timers and
 * keep state when they load, which must neither keep the build running nor
 * stay in it. The thread sees the one global they read when they load, the
 * address of a main window.
 */
function renderInWorker(moduleUrl: string): Promise<string> {
  const code = `
    const { parentPort, workerData } = require("node:worker_threads");
    globalThis.location = new URL("app://localhost/index.html");
    import(workerData).then((m) => parentPort.postMessage({ markup: m.renderFirstFrame() }), (e) => parentPort.postMessage({ error: String(e && e.stack || e) }));
  `;
  return new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData: moduleUrl });
    worker.once("message", (m: { markup?: string; error?: string }) => {
      void worker.terminate();
      if (typeof m.markup === "string") resolve(m.markup);
      else reject(new Error(`first frame: the render failed: ${m.error}`));
    });
    worker.once("error", reject);
  });
}
