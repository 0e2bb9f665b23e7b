import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { parseSync } from "vite";
import { againstOrder, circles, importsOf, readSources, SCRIPT, showImport, specifiersOf } from "./imports";

/**
 * The page's layers from the ground up (src/README.md says what lives in
 * each). A folder imports from its own files and from lower layers only;
 * folders on one layer do not import each other.
 */
const LAYERS = [
  ["contract", "assets", "styles"],
  ["shell"],
  ["transport", "kit"],
  ["store"],
  ["backtest"],
  ["trading", "indicators"],
  ["alerts"],
  ["drawings"],
  ["cloud", "analysis"],
  ["journal", "analytics"],
  ["ui"],
  ["app"],
  ["App"],
  ["main", "firstFrame", "boot"],
];

const ROOT = fileURLToPath(new URL("../src", import.meta.url));
const pkg = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")) as Record<string, Record<string, string> | undefined>;
const PACKAGES = new Set([...Object.keys(pkg.dependencies ?? {}), ...Object.keys(pkg.devDependencies ?? {})]);

/** The imports the bundler's own parser finds in a file, as "kind spec" (a path built at run time as "dynamic ?"). */
function parserImports(file: string, text: string): string[] {
  const ext = file.slice(file.lastIndexOf(".") + 1);
  const lang = ext === "tsx" || ext === "jsx" ? ext : /^[mc]?ts$/.test(ext) ? "ts" : "js";
  const { module: m } = parseSync(file, text, { lang });
  const out = m.staticImports.map((i) => `static ${i.moduleRequest.value}`);
  for (const e of m.staticExports) {
    // An export of an imported name is listed at its import statement, which is counted above.
    const from = e.entries.find((x) => x.moduleRequest)?.moduleRequest;
    if (from && text.startsWith("export", e.start)) out.push(`re-export ${from.value}`);
  }
  for (const d of m.dynamicImports) {
    const raw = text.slice(d.moduleRequest.start, d.moduleRequest.end);
    const plain = /^(["'])([^"'`$\\]*)\1$|^`([^`$\\]*)`$/.exec(raw);
    out.push(`dynamic ${plain ? (plain[2] ?? plain[3]) : "?"}`);
  }
  return out;
}

describe("the page's imports", () => {
  const sources = readSources(ROOT);
  const { imports, errors } = importsOf(sources, { root: ROOT, packages: PACKAGES });

  it("are all read: the check finds every import the bundler's parser finds, in every file", () => {
    const missed: string[] = [];
    for (const [file, text] of sources) {
      if (!SCRIPT.test(file)) continue;
      const seen = specifiersOf(text).map((s) => `${s.kind} ${s.unreadable !== undefined && s.kind === "dynamic" ? "?" : s.spec}`);
      for (const want of parserImports(file, text)) {
        const i = seen.indexOf(want);
        if (i >= 0) seen.splice(i, 1);
        else missed.push(`${file}: ${want}`);
      }
    }
    expect(missed, missed.join("\n")).toEqual([]);
  });

  it("all name files of the sources", () => {
    expect(errors).toEqual([]);
  });

  it("form no circle", () => {
    const found = circles(imports).map((c) => `a circle through ${c.files.length} files:\n    ${c.path.map(showImport).join("\n    ")}`);
    expect(found, found.join("\n")).toEqual([]);
  });

  it("go down the layer order", () => {
    const found = againstOrder(imports, { layers: LAYERS }).map((v) => `${showImport(v.ref)}: ${v.rule}`);
    expect(found, found.join("\n")).toEqual([]);
  });
});
