import { describe, expect, it } from "vitest";
import { fileURLToPath } from "node:url";
import { againstOrder, circles, importsOf, readSources, showImport } from "./imports";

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
  ["main"],
];

describe("the page's imports", () => {
  const { imports, errors } = importsOf(readSources(fileURLToPath(new URL("../src", import.meta.url))));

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
