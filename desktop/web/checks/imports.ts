// Reads the imports of the page's sources and checks them against the
// folders' layer order (see src/README.md). Kept free of any parser package:
// the sources' import forms are few and regular, so a small scanner that
// skips comments and strings is enough.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";

export interface ImportRef {
  /** The importing file, relative to the source root, with forward slashes. */
  from: string;
  /** The specifier as written. */
  spec: string;
  /** The imported file, relative to the source root; null for a package. */
  target: string | null;
  line: number;
  /** "url": a worker or asset named by `new URL("…", import.meta.url)`. */
  kind: "static" | "dynamic" | "re-export" | "url";
}

/** An import as written in a file, before it is resolved. */
export interface Specifier {
  spec: string;
  line: number;
  kind: ImportRef["kind"];
  /** Why the check cannot follow it (a path built at run time, a glob); the import is then an error. */
  unreadable?: string;
}

/** Replaces comments and the insides of string and template literals with spaces, keeping line breaks and the quotes. */
function blank(text: string): string {
  const out = text.split("");
  let i = 0;
  const wipe = (a: number, b: number) => {
    for (let k = a; k < b; k++) if (out[k] !== "\n") out[k] = " ";
  };
  while (i < text.length) {
    const c = text[i];
    const n = text[i + 1];
    if (c === "/" && n === "/") {
      const end = text.indexOf("\n", i);
      const stop = end < 0 ? text.length : end;
      wipe(i, stop);
      i = stop;
    } else if (c === "/" && n === "*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? text.length : end + 2;
      wipe(i, stop);
      i = stop;
    } else if (c === '"' || c === "'" || c === "`") {
      let k = i + 1;
      while (k < text.length && text[k] !== c) {
        if (text[k] === "\\") k++;
        else if (c !== "`" && text[k] === "\n") break;
        k++;
      }
      wipe(i + 1, k);
      i = k + 1;
    } else i++;
  }
  return out.join("");
}

// Over the blanked text, so that a word in a comment or a string never counts;
// the specifier itself is read back from the original text at the same place.
// Spaces are optional wherever the language leaves them so ("import{a}from"x"").
const FORMS: { re: RegExp; kind: ImportRef["kind"] }[] = [
  { re: /(?:^|[^\w$.])import(?:\s+type\b)?(?:\s+[\w$]+\s*,?)?\s*(?:\*\s*as\s+[\w$]+\s*|\{[^}]*\}\s*)?from\s*(["'])/g, kind: "static" },
  { re: /(?:^|[^\w$.])import\s*(["'])/g, kind: "static" },
  { re: /(?:^|[^\w$.])export(?:\s+type\b)?\s*(?:\*(?:\s*as\s+[\w$]+)?|\{[^}]*\})\s*from\s*(["'])/g, kind: "re-export" },
  { re: /(?:^|[^\w$.])import\s*\(\s*(["'`])/g, kind: "dynamic" },
  { re: /(?:^|[^\w$.])new\s+URL\s*\(\s*(["'`])/g, kind: "url" },
];
// A dynamic import of anything but a literal, and a glob, name files only at run time.
const COMPUTED_IMPORT = /(?:^|[^\w$.])import\s*\(\s*(?!["'`\s])/g;
const GLOB = /(?:^|[^\w$.])import\s*\.\s*meta\s*\.\s*glob\b/g;
const RUN_TIME = "builds its path at run time, which the check cannot follow: import each file by name";

/** The module specifiers one source text imports, in order of appearance. */
export function specifiersOf(text: string): Specifier[] {
  const masked = blank(text);
  const found: (Specifier & { at: number })[] = [];
  const lineAt = (at: number) => text.slice(0, at).split("\n").length;
  for (const { re, kind } of FORMS) {
    re.lastIndex = 0;
    for (let m = re.exec(masked); m; m = re.exec(masked)) {
      const open = m.index + m[0].length;
      const close = text.indexOf(m[1], open);
      if (close < 0) continue;
      const spec = text.slice(open, close);
      const line = lineAt(open);
      // new URL() names a file of the sources only beside import.meta.url (a worker, an asset).
      if (kind === "url" && !/^\s*,\s*import\s*\.\s*meta\s*\.\s*url\b/.test(masked.slice(close + 1))) continue;
      if (m[1] === "`" && spec.includes("${")) {
        const shown = kind === "url" ? `new URL(\`${spec}\`)` : `import(\`${spec}\`)`;
        found.push({ spec, line, kind, at: open, unreadable: `${shown} ${RUN_TIME}` });
      } else found.push({ spec, line, kind, at: open });
    }
  }
  for (const re of [COMPUTED_IMPORT, GLOB]) {
    re.lastIndex = 0;
    for (let m = re.exec(masked); m; m = re.exec(masked)) {
      const at = m.index + m[0].length;
      const line = lineAt(at);
      if (re === GLOB) found.push({ spec: "", line, kind: "dynamic", at, unreadable: "import.meta.glob reads files the check cannot follow: import each file by name" });
      else {
        const arg = /^[^)\n]*/.exec(text.slice(at))![0].trim();
        found.push({ spec: arg, line, kind: "dynamic", at, unreadable: `import(${arg}) ${RUN_TIME}` });
      }
    }
  }
  found.sort((a, b) => a.at - b.at);
  return found.map(({ at: _at, ...s }) => s);
}

/** The scripts the bundler takes; the check reads every one of them. */
export const SCRIPT = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;

const EXTENSIONS = ["", ".ts", ".tsx", ".mts", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js", "/index.jsx"];

/**
 * Resolves a relative specifier against the set of known files: null for a
 * package or a file outside the sources (a shared test fixture), undefined
 * for a file that is not there. With the sources' folder (`root`, absolute),
 * a path that leaves it and comes back in ("../../src/x") is followed in.
 */
export function resolve(from: string, spec: string, files: ReadonlySet<string>, root?: string): string | null | undefined {
  if (!spec.startsWith(".")) return null;
  let base = posix.normalize(posix.join(posix.dirname(from), spec.replace(/\?.*$/, "")));
  if (base.startsWith("../")) {
    if (root === undefined) return null;
    const back = posix.relative(root, posix.join(root, base));
    if (back.startsWith("../") || back === "..") return null;
    base = back;
  }
  for (const ext of EXTENSIONS) if (files.has(base + ext)) return base + ext;
  return undefined;
}

/** The package a bare specifier names: "react-dom/client" → "react-dom", "@scope/kit/v" → "@scope/kit". */
function packageOf(spec: string): string {
  const parts = spec.split("/");
  return spec.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
}

export interface ReadOptions {
  /** The sources' folder, absolute: relative paths that leave it and come back in are followed. */
  root?: string;
  /**
   * The packages the page may import (package.json's). Given, a bare name that
   * is none of them (an alias, which hides the folder it reaches) is an error.
   */
  packages?: ReadonlySet<string>;
}

/** Every import of every file; an import the check cannot follow or resolve is reported as an error. */
export function importsOf(sources: ReadonlyMap<string, string>, opts: ReadOptions = {}): { imports: ImportRef[]; errors: string[] } {
  const files = new Set(sources.keys());
  const imports: ImportRef[] = [];
  const errors: string[] = [];
  for (const [from, text] of sources) {
    if (!SCRIPT.test(from)) continue;
    for (const { spec, line, kind, unreadable } of specifiersOf(text)) {
      if (unreadable !== undefined) {
        errors.push(`${from}:${line} ${unreadable}`);
        continue;
      }
      if (spec.startsWith("/")) {
        errors.push(`${from}:${line} imports "${spec}", a path from the root: write it relative, so the check sees the folder it reaches`);
        continue;
      }
      const target = resolve(from, spec, files, opts.root);
      if (target === undefined) errors.push(`${from}:${line} imports "${spec}", which is no file of the sources`);
      else if (target === null && !spec.startsWith(".") && !spec.startsWith("node:") && opts.packages && !opts.packages.has(packageOf(spec)))
        errors.push(`${from}:${line} imports "${spec}", which is neither relative nor a package of package.json (an alias hides the folder it reaches)`);
      else imports.push({ from, spec, target, line, kind });
    }
  }
  return { imports, errors };
}

export interface Circle {
  /** The files of one group that all reach each other through imports. */
  files: string[];
  /** One shortest way round, from the group's first file by name back to it. */
  path: ImportRef[];
}

/** The import circles between files: one per group of files that reach each other. */
export function circles(imports: readonly ImportRef[]): Circle[] {
  const out = new Map<string, ImportRef[]>();
  for (const i of imports) {
    if (i.target === null) continue;
    if (!out.has(i.from)) out.set(i.from, []);
    out.get(i.from)!.push(i);
  }
  // Tarjan's strongly connected components; recursion is fine at our sizes.
  let index = 0;
  const idx = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const on = new Set<string>();
  const groups: string[][] = [];
  const visit = (v: string) => {
    idx.set(v, index);
    low.set(v, index);
    index++;
    stack.push(v);
    on.add(v);
    for (const e of out.get(v) ?? []) {
      const w = e.target!;
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v)!, idx.get(w)!));
    }
    if (low.get(v) === idx.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        on.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1 || (out.get(v) ?? []).some((e) => e.target === v)) groups.push(group);
    }
  };
  const nodes = [...new Set(imports.flatMap((i) => (i.target === null ? [i.from] : [i.from, i.target])))].sort();
  for (const v of nodes) if (!idx.has(v)) visit(v);

  return groups.map((group) => ({ files: [...group].sort(), path: shortestRound(group, out) }));
}

function shortestRound(group: string[], out: ReadonlyMap<string, ImportRef[]>): ImportRef[] {
  const members = new Set(group);
  const start = [...group].sort()[0];
  const via = new Map<string, ImportRef>();
  const queue = [start];
  for (let q = 0; q < queue.length; q++) {
    for (const e of out.get(queue[q]) ?? []) {
      const w = e.target!;
      if (!members.has(w)) continue;
      if (w === start) {
        const path = [e];
        for (let at = queue[q]; at !== start; at = via.get(at)!.from) path.unshift(via.get(at)!);
        return path;
      }
      if (!via.has(w)) {
        via.set(w, e);
        queue.push(w);
      }
    }
  }
  return [];
}

export interface LayerOrder {
  /**
   * The layers from the ground up; each holds the names of top-level folders
   * (or files) of the sources. A name imports only from its own folder and
   * from names of lower layers.
   */
  layers: readonly (readonly string[])[];
}

/** The top-level folder or file a source file belongs to. */
export function unitOf(file: string): string {
  const slash = file.indexOf("/");
  return slash < 0 ? file.replace(/\.(tsx?|mts|cts|jsx?|mjs|cjs|css)$/, "") : file.slice(0, slash);
}

/** The imports that go against the order, each with the rule it breaks. */
export function againstOrder(imports: readonly ImportRef[], order: LayerOrder): { ref: ImportRef; rule: string }[] {
  const rank = new Map<string, number>();
  order.layers.forEach((names, i) => names.forEach((n) => rank.set(n, i)));
  const out: { ref: ImportRef; rule: string }[] = [];
  for (const ref of imports) {
    if (ref.target === null) continue;
    const a = unitOf(ref.from);
    const b = unitOf(ref.target);
    if (a === b) continue;
    const ra = rank.get(a);
    const rb = rank.get(b);
    if (ra === undefined) out.push({ ref, rule: `"${a}" has no place in the layer order` });
    else if (rb === undefined) out.push({ ref, rule: `"${b}" has no place in the layer order` });
    else if (rb > ra) out.push({ ref, rule: `"${a}" (layer ${ra + 1}) imports from "${b}" (layer ${rb + 1}), a higher layer` });
    else if (rb === ra) out.push({ ref, rule: `"${a}" and "${b}" share layer ${ra + 1}: neighbours meet through a slot in a lower layer, not each other's files` });
  }
  return out;
}

/** An import as a message names it: the file, the line and the import as written. */
export function showImport(ref: ImportRef): string {
  const spec = JSON.stringify(ref.spec);
  const shown =
    ref.kind === "dynamic" ? `import(${spec})` : ref.kind === "url" ? `new URL(${spec}, import.meta.url)` : ref.kind === "re-export" ? `export … from ${spec}` : `import ${spec}`;
  return `${ref.from}:${ref.line} ${shown}`;
}

/** Every file under a folder, relative to it, with forward slashes. */
export function readSources(root: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.set(relative(root, path).split(sep).join("/"), SCRIPT.test(name) ? readFileSync(path, "utf8") : "");
    }
  };
  walk(root);
  return out;
}
