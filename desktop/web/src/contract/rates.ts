import type { Bar } from "./types";

export type HistoryMark = "loading" | "end";

export const MAX_BARS_PER_SERIES = 100_000;

export function seriesKey(symbol: string, timeframe: string): string {
  return `${symbol}:${timeframe}`;
}

export interface SeriesUpdate {
  bars: Bar[];
  /** The older-history mark after the update; undefined clears it. */
  mark: HistoryMark | undefined;
}

/**
 * Merges one RATES reply into a stored series.
 * A fresh load (no `before`) clears an "end" mark and either replaces the
 * series (when the new bars start after the stored ones end) or keeps the
 * stored bars older than the first new bar and appends the new bars.
 * An older-history reply puts its bars older than the series' first bar in
 * front; when there are none, the series is at its beginning ("end").
 */
export function mergeRates(stored: Bar[], mark: HistoryMark | undefined, bars: Bar[], before: number | undefined): SeriesUpdate {
  const incoming = sortedUnique(bars);
  if (before === undefined) {
    const nextMark = mark === "end" ? undefined : mark;
    if (incoming.length === 0) return { bars: stored, mark: nextMark };
    if (stored.length === 0) return { bars: incoming, mark: nextMark };
    const first = incoming[0].time;
    if (first > stored[stored.length - 1].time) return { bars: incoming, mark: nextMark };
    const kept = stored.filter((b) => b.time < first);
    return { bars: kept.concat(incoming), mark: nextMark };
  }
  const firstStored = stored.length ? stored[0].time : Infinity;
  const older = incoming.filter((b) => b.time < firstStored);
  if (older.length === 0) return { bars: stored, mark: "end" };
  return { bars: older.concat(stored), mark: undefined };
}

/** Sorts by time and keeps the last bar given for a repeated time. */
function sortedUnique(bars: Bar[]): Bar[] {
  let ordered = true;
  for (let i = 1; i < bars.length; i++) {
    if (bars[i].time <= bars[i - 1].time) {
      ordered = false;
      break;
    }
  }
  if (ordered) return bars;
  const byTime = new Map<number, Bar>();
  for (const b of bars) byTime.set(b.time, b);
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}

/**
 * Joins two bar lists: either empty gives the other; when the first ends
 * before the second begins they are joined; otherwise keyed by time with the
 * second list's bar winning, sorted by time.
 */
export function mergeBarLists(a: Bar[], b: Bar[]): Bar[] {
  if (a.length === 0) return b;
  if (b.length === 0) return a;
  if (a[a.length - 1].time < b[0].time) return a.concat(b);
  const byTime = new Map<number, Bar>();
  for (const bar of a) byTime.set(bar.time, bar);
  for (const bar of b) byTime.set(bar.time, bar);
  return [...byTime.values()].sort((x, y) => x.time - y.time);
}

export type OlderBarsDecision = { kind: "none" } | { kind: "end" } | { kind: "send"; before: number };

/** Whether scrolling to the left edge asks for older bars. */
export function olderBarsDecision(opts: {
  linked: boolean;
  bars: Bar[];
  mark: HistoryMark | undefined;
  eaVersionBelowMin: boolean;
}): OlderBarsDecision {
  if (!opts.linked || opts.bars.length === 0 || opts.mark !== undefined) return { kind: "none" };
  if (opts.bars.length >= MAX_BARS_PER_SERIES || opts.eaVersionBelowMin) return { kind: "end" };
  return { kind: "send", before: opts.bars[0].time };
}
