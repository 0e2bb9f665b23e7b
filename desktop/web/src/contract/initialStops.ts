import type { PositionItem } from "./types";
import { isRecord } from "./storage";

// The first stop-loss seen for each position, kept so that a trade's risk
// (its R) is still known after the stop has been moved.

export const INITIAL_STOPS_KEY = "vantorix:initial-stops:v1";
export const MAX_INITIAL_STOPS = 300;

export type InitialStops = Record<string, { sl: number; at: number }>;

export function readInitialStops(v: unknown): InitialStops {
  const out: InitialStops = {};
  if (!isRecord(v)) return out;
  for (const [k, e] of Object.entries(v)) {
    if (isRecord(e) && typeof e.sl === "number" && Number.isFinite(e.sl) && typeof e.at === "number" && Number.isFinite(e.at)) out[k] = { sl: e.sl, at: e.at };
  }
  return out;
}

/** Records the stop of each position that has one and is not yet recorded; null when nothing changed. */
export function recordInitialStops(stored: InitialStops, login: number | null | undefined, positions: PositionItem[], nowMs: number): InitialStops | null {
  let next: InitialStops | null = null;
  for (const p of positions) {
    if (!(p.sl > 0)) continue;
    const key = `${login ?? 0}:${p.ticket}`;
    if (key in stored || (next && key in next)) continue;
    next ??= { ...stored };
    next[key] = { sl: p.sl, at: nowMs };
  }
  if (!next) return null;
  const keys = Object.keys(next);
  if (keys.length > MAX_INITIAL_STOPS) {
    keys.sort((a, b) => next![a].at - next![b].at);
    for (const k of keys.slice(0, keys.length - MAX_INITIAL_STOPS)) delete next[k];
  }
  return next;
}
