import { describe, expect, it } from "vitest";
import { againstOrder, circles, importsOf, showImport, specifiersOf } from "./imports";

describe("the import check", () => {
  it("reads every import form and nothing in comments or strings", () => {
    const text = [
      `import a, { b, type C } from "./a";`,
      `import type {`,
      `  D,`,
      `} from '../d';`,
      `import * as e from "./e";`,
      `import "./side.css";`,
      `export { f } from "./f";`,
      `export * from "./g";`,
      `export type { H } from "./h";`,
      `const L = lazy(() => import("./lazy"), "L");`,
      `// import { x } from "./commented";`,
      `/* export * from "./blocked"; */`,
      `const s = 'import { y } from "./quoted"';`,
      "const t = `import(\"./templated\")`;",
      `const raw = await import("../../fixtures/lines.jsonl?raw");`,
      `export const important = 1;`,
    ].join("\n");
    expect(specifiersOf(text).map((s) => `${s.line} ${s.kind} ${s.spec}`)).toEqual([
      "1 static ./a",
      "4 static ../d",
      "5 static ./e",
      "6 static ./side.css",
      "7 re-export ./f",
      "8 re-export ./g",
      "9 re-export ./h",
      "10 dynamic ./lazy",
      "15 dynamic ../../fixtures/lines.jsonl?raw",
    ]);
  });

  const sources = (files: Record<string, string>) => importsOf(new Map(Object.entries(files)));

  it("finds a circle of files, also through a dynamic import, and names the way round", () => {
    const { imports, errors } = sources({
      "low/a.ts": `import { b } from "./b";`,
      "low/b.ts": `export const b = () => import("../high/c");`,
      "high/c.tsx": `export { a } from "../low/a";`,
      "high/d.ts": `import { a } from "../low/a";`,
    });
    expect(errors).toEqual([]);
    const found = circles(imports);
    expect(found.map((c) => c.files)).toEqual([["high/c.tsx", "low/a.ts", "low/b.ts"]]);
    expect(found[0].path.map(showImport)).toEqual([
      `high/c.tsx:1 export … from "../low/a"`,
      `low/a.ts:1 import "./b"`,
      `low/b.ts:1 import("../high/c")`,
    ]);
  });

  it("sees no circle in a chain", () => {
    const { imports } = sources({ "a.ts": `import "./b";`, "b.ts": `import "./c";`, "c.ts": `` });
    expect(circles(imports)).toEqual([]);
  });

  it("reports an import of a missing file", () => {
    expect(sources({ "a/x.ts": `import { y } from "./y";` }).errors).toEqual([`a/x.ts:1 imports "./y", which is no file of the sources`]);
  });

  it("names an import that goes up, one between neighbours, and one from or to a folder outside the order", () => {
    const { imports } = sources({
      "base/one.ts": `import { top } from "../top/Top";\nimport "../base/two";`,
      "base/two.ts": ``,
      "left/l.ts": `import "../base/one";\nimport "../right/r";`,
      "right/r.ts": ``,
      "top/Top.tsx": `import "../left/l";\nimport "../stray/s";`,
      "stray/s.ts": `import "../base/two";`,
    });
    const order = { layers: [["base"], ["left", "right"], ["top"]] };
    expect(againstOrder(imports, order).map((v) => `${showImport(v.ref)}: ${v.rule}`)).toEqual([
      `base/one.ts:1 import "../top/Top": "base" (layer 1) imports from "top" (layer 3), a higher layer`,
      `left/l.ts:2 import "../right/r": "left" and "right" share layer 2: neighbours meet through a slot in a lower layer, not each other's files`,
      `top/Top.tsx:2 import "../stray/s": "stray" has no place in the layer order`,
      `stray/s.ts:1 import "../base/two": "stray" has no place in the layer order`,
    ]);
  });
});
