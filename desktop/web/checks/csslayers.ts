// How the page's stylesheets rank their cascade layers, read from the CSS text itself.

/** The layer names of every `@layer` statement or block, in the order they appear in a sheet. */
export function layerMentions(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: string[] = [];
  for (const m of text.matchAll(/@layer\s+([^{;]+)[{;]/g)) out.push(...m[1].split(",").map((n) => n.trim()).filter(Boolean));
  return out;
}

/** The order the browser ranks a sheet's layers in: by first mention, lowest first. */
export function layerRanking(css: string): string[] {
  return [...new Set(layerMentions(css))];
}

/** The first statement of a sheet when it is a bare `@layer a, b, c;` list, else null. */
export function openingLayerList(css: string): string[] | null {
  const m = /^\s*(?:\/\*[\s\S]*?\*\/\s*)*@layer\s+([^{;]+);/.exec(css);
  return m ? m[1].split(",").map((n) => n.trim()) : null;
}
