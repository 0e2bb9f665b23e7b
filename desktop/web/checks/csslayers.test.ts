import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { layerMentions, layerRanking, openingLayerList } from "./csslayers";

const ROOT = fileURLToPath(new URL("../src", import.meta.url));
const DECLARED = openingLayerList(readFileSync(`${ROOT}/styles.css`, "utf8"));

describe("the page's cascade layers", () => {
  // The bundler puts the sheets in whatever order the imports reach them; a sheet that names a layer before the
  // order is declared would make that layer the lowest. Each sheet therefore declares the whole order first.
  it("are ranked as declared by every sheet that uses one, whichever comes first in the bundle", () => {
    expect(DECLARED, "styles.css opens with the page's layer order").not.toBeNull();
    const wrong: string[] = [];
    const sheets = (readdirSync(ROOT, { recursive: true }) as string[]).filter((f) => f.endsWith(".css")).sort();
    expect(sheets.length).toBeGreaterThan(1);
    for (const file of sheets) {
      const text = readFileSync(`${ROOT}/${file}`, "utf8");
      if (layerMentions(text).length === 0) continue;
      if (JSON.stringify(openingLayerList(text)) !== JSON.stringify(DECLARED)) wrong.push(`${file}: opens with ${JSON.stringify(openingLayerList(text))}`);
      const unknown = layerMentions(text).filter((n) => !DECLARED!.includes(n));
      if (unknown.length) wrong.push(`${file}: names layers the order leaves out: ${unknown.join(", ")}`);
    }
    expect(wrong, wrong.join("\n")).toEqual([]);
  });

  it.each<[string, string, string[]]>([
    ["a sheet that declares the order first", "@layer a, b, c; @layer c { x {} } @layer a { y {} }", ["a", "b", "c"]],
    ["a sheet whose first block names a later layer", "@layer c { x {} } @layer a, b, c; @layer a { y {} }", ["c", "a", "b"]],
    ["a commented-out statement", "/* @layer c; */ @layer a{} @layer b{}", ["a", "b"]],
  ])("are read as the browser ranks them: %s", (_name, css, ranking) => {
    expect(layerRanking(css)).toEqual(ranking);
  });
});
