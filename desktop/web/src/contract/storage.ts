// Browser storage read defensively: an unreadable value counts as absent,
// and a failed write is ignored (a full or disabled storage must not break a
// screen).

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function defaultStorage(): KeyValueStore | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readText(key: string, store = defaultStorage()): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function readJson(key: string, store = defaultStorage()): unknown {
  const text = readText(key, store);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeText(key: string, value: string, store = defaultStorage()): void {
  try {
    store?.setItem(key, value);
  } catch {
    // ignored on purpose
  }
}

export function writeJson(key: string, value: unknown, store = defaultStorage()): void {
  writeText(key, JSON.stringify(value), store);
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** A stored list's readable entries in their order, the first of each key only, at most `max` of them. */
export function readUniqueList<T>(raw: unknown, read: (v: unknown) => T | null, keyOf: (t: T) => string, max: number): T[] {
  if (!Array.isArray(raw)) return [];
  const out: T[] = [];
  const seen = new Set<string>();
  for (const r of raw) {
    const t = read(r);
    if (t === null || seen.has(keyOf(t))) continue;
    seen.add(keyOf(t));
    out.push(t);
    if (out.length === max) break;
  }
  return out;
}

export const RECENT_SYMBOLS_KEY = "vantorix:recent-symbols";
export const MAX_RECENT = 8;

export function readRecentSymbols(store = defaultStorage()): string[] {
  const v = readJson(RECENT_SYMBOLS_KEY, store);
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const s of v) {
    if (typeof s === "string" && s.trim() && !out.includes(s)) out.push(s);
    if (out.length === MAX_RECENT) break;
  }
  return out;
}

/** Puts the symbol in front, without repeating it, keeping at most eight. */
export function pushRecent(list: string[], symbol: string): string[] {
  return [symbol, ...list.filter((s) => s !== symbol)].slice(0, MAX_RECENT);
}

export const DOCK_LAYOUT_KEY = "vantorix:dock-layout";

export function readDockLayout(store = defaultStorage()): { height: number; collapsed: boolean } {
  const v = readJson(DOCK_LAYOUT_KEY, store);
  const out = { height: 230, collapsed: false };
  if (!isRecord(v)) return out;
  if (typeof v.height === "number" && Number.isFinite(v.height)) out.height = v.height;
  if (typeof v.collapsed === "boolean") out.collapsed = v.collapsed;
  return out;
}

/** The dock's height limits: 120 pixels up to the window height less 308 (never below 120). */
export function clampDockHeight(height: number, windowHeight: number): number {
  const max = Math.max(120, windowHeight - 308);
  return Math.min(max, Math.max(120, Math.round(height)));
}
