// Small bar fixtures for the analysis tests.
import { barsFromList } from "./bars";
import { findSwings, marketStructure } from "./detectors";
import type { Bar, Bars, ScanContext, StructureEvent, Swing } from "./types";

/** Bars from [open, high, low, close] rows, one minute apart unless times are given. */
export function ohlc(rows: readonly (readonly [number, number, number, number])[], step = 60, t0 = 0): Bar[] {
  return rows.map(([open, high, low, close], i) => ({ time: t0 + i * step, open, high, low, close }));
}

/** Mirrors prices around `pivot`: a long fixture becomes the same short one. */
export function mirror(bars: readonly Bar[], pivot: number): Bar[] {
  return bars.map((b) => ({
    time: b.time,
    open: pivot - b.open,
    high: pivot - b.low,
    low: pivot - b.high,
    close: pivot - b.close,
  }));
}

/**
 * A context with a flat ATR of 1 and hand-made structure, so a detector can
 * be checked against numbers worked out on paper.
 */
export function handContext(
  list: readonly Bar[],
  opts: { events?: StructureEvent[]; swings?: Swing[]; intraday?: boolean; serverOffsetSec?: number; atr?: number } = {},
): ScanContext {
  const bars: Bars = barsFromList(list);
  const swings = opts.swings ?? findSwings(bars);
  const structure = opts.events
    ? { events: opts.events, trend: new Int8Array(bars.length) }
    : marketStructure(bars, swings);
  return {
    bars,
    atr: new Float64Array(bars.length).fill(opts.atr ?? 1),
    swings,
    structure,
    serverOffsetSec: opts.serverOffsetSec ?? 0,
    intraday: opts.intraday ?? false,
  };
}

export function swing(kind: "high" | "low", index: number, price: number, sweptAt = Infinity): Swing {
  return { kind, index, price, confirmedAt: index + 3, sweptAt };
}

/**
 * Fourteen quiet bars (range 1, close 100), a three-bar base of range 0.5 and
 * one explosive up bar at index 17: one fresh demand zone.
 */
export function demandZoneRows(): [number, number, number, number][] {
  return [
    ...Array.from({ length: 14 }, () => [100, 100.5, 99.5, 100] as [number, number, number, number]),
    [100, 100.25, 99.75, 100],
    [100, 100.25, 99.75, 100],
    [100, 100.25, 99.75, 100],
    [100, 102.2, 99.9, 102.1],
  ];
}
