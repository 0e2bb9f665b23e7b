import { describe, expect, it } from "vitest";
import { againstOrder, circles, importsOf, resolve, showImport, specifiersOf } from "./imports";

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

  it("reads the forms written without spaces, a plain template import(), and a worker or asset by new URL", () => {
    const text = [
      `import{a}from"./a";`,
      `import*as b from"./b";`,
      `import type{C}from"./c";`,
      `export{d}from"./d";`,
      `export*from"./e";`,
      "const F = lazy(() => import(`./f`), \"F\");",
      `const w = new Worker(new URL("./worker.ts", import.meta.url), { type: "module" });`,
      `const page = new URL("https://example.invalid/x");`,
    ].join("\n");
    expect(specifiersOf(text).map((s) => `${s.line} ${s.kind} ${s.spec}`)).toEqual([
      "1 static ./a",
      "2 static ./b",
      "3 static ./c",
      "4 re-export ./d",
      "5 re-export ./e",
      "6 dynamic ./f",
      "7 url ./worker.ts",
    ]);
  });

  const sources = (files: Record<string, string>, packages = ["react", "react-dom", "@scope/kit"]) =>
    importsOf(new Map(Object.entries(files)), { root: "/w/src", packages: new Set(packages) });

  it("refuses what it cannot follow: a path built at run time, a glob, a path from the root, a name that is no package", () => {
    const { imports, errors } = sources({
      "low/a.ts": [
        "const p = import(`../high/${name}`);",
        "const q = import(name);",
        `const r = import.meta.glob("../high/*.ts");`,
        `import s from "/src/high/s";`,
        `import t from "@/high/t";`,
        `import u from "highs/u";`,
        `import { createRoot } from "react-dom/client";`,
        `import { v } from "@scope/kit/v";`,
        `import { readFileSync } from "node:fs";`,
        `import w from "../high/w?worker";`,
      ].join("\n"),
      "high/w.ts": ``,
    });
    expect(errors).toEqual([
      "low/a.ts:1 import(`../high/${name}`) builds its path at run time, which the check cannot follow: import each file by name",
      "low/a.ts:2 import(name) builds its path at run time, which the check cannot follow: import each file by name",
      "low/a.ts:3 import.meta.glob reads files the check cannot follow: import each file by name",
      `low/a.ts:4 imports "/src/high/s", a path from the root: write it relative, so the check sees the folder it reaches`,
      `low/a.ts:5 imports "@/high/t", which is neither relative nor a package of package.json (an alias hides the folder it reaches)`,
      `low/a.ts:6 imports "highs/u", which is neither relative nor a package of package.json (an alias hides the folder it reaches)`,
    ]);
    expect(imports.map((i) => `${i.line} ${i.target}`)).toEqual(["7 null", "8 null", "9 null", "10 high/w.ts"]);
  });

  it("reads scripts of every kind the bundler takes, not only TypeScript", () => {
    const { imports } = sources({
      "low/a.js": `import "../high/b";`,
      "low/c.jsx": `export * from "../high/b";`,
      "low/d.mts": `import("../high/b");`,
      "high/b.ts": ``,
    });
    expect(againstOrder(imports, { layers: [["low"], ["high"]] }).map((v) => showImport(v.ref))).toEqual([
      `low/a.js:1 import "../high/b"`,
      `low/c.jsx:1 export … from "../high/b"`,
      `low/d.mts:1 import("../high/b")`,
    ]);
  });

  it("follows a relative path that leaves the sources and comes back in", () => {
    const files = new Set(["trading/y.ts", "journal/x.ts"]);
    expect(resolve("trading/y.ts", "../../src/journal/x", files, "/w/src")).toBe("journal/x.ts");
    expect(resolve("trading/y.ts", "../../fixtures/rates.json", files, "/w/src")).toBeNull();
    const { imports } = sources({ "trading/y.ts": `import "../../src/journal/x";`, "journal/x.ts": `` });
    expect(againstOrder(imports, { layers: [["trading"], ["journal"]] }).map((v) => v.rule)).toEqual([
      `"trading" (layer 1) imports from "journal" (layer 2), a higher layer`,
    ]);
  });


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
