// The shared price-action analysis (ATR, swings, market structure, the
// higher-timeframe trend, kill zones) and the four setup detectors. Pure
// computation over column arrays; nothing here keeps state between calls.
//
// Comparisons are strict ("above", "below") unless a comment says "or equal":
// the scan's backtest statistics depend on these exact boundaries.

import type {
  Bars,
  Direction,
  ScanContext,
  SetupName,
  Signal,
  Structure,
  StructureEvent,
  Swing,
  Zone,
} from "./types";

export const ATR_PERIOD = 14;
export const SWING_STRENGTH = 3;
const STOP_BUFFER_ATR = 0.1;
const MIN_RISK_ATR = 0.25;
const MAX_RISK_ATR = 4;
const INTRADAY_MEDIAN_SEC = 4 * 3600;
const MEDIAN_PAIRS = 200;

export const EXPIRY_BARS: Readonly<Record<SetupName, number>> = {
  SMC: 40,
  ICT: 30,
  SUPPLY_DEMAND: 80,
  TRENDLINE: 20,
};

// ---------------------------------------------------------------------------
// Shared analysis

/** Wilder-style ATR, seeded by the running mean of the first 14 true ranges. */
export function averageTrueRange(bars: Bars): Float64Array {
  const n = bars.length;
  const { high, low, close } = bars;
  const atr = new Float64Array(n);
  let prev = 0;
  for (let i = 0; i < n; i++) {
    let tr = high[i] - low[i];
    if (i > 0) {
      const pc = close[i - 1];
      tr = Math.max(tr, Math.abs(high[i] - pc), Math.abs(low[i] - pc));
    }
    prev = i < ATR_PERIOD ? (prev * i + tr) / (i + 1) : (prev * (ATR_PERIOD - 1) + tr) / ATR_PERIOD;
    atr[i] = prev;
  }
  return atr;
}

/**
 * For every bar, the first later bar whose high is strictly above its high
 * (`side` "high") or whose low is strictly below its low ("low"); Infinity when
 * none is. One pass with a stack of bars still waiting to be exceeded.
 */
export function sweepIndexes(bars: Bars, side: "high" | "low"): Float64Array {
  const n = bars.length;
  const px = side === "high" ? bars.high : bars.low;
  const out = new Float64Array(n).fill(Infinity);
  const stack = new Int32Array(n);
  let top = 0;
  for (let i = 0; i < n; i++) {
    const p = px[i];
    if (side === "high") {
      while (top > 0 && p > px[stack[top - 1]]) out[stack[--top]] = i;
    } else {
      while (top > 0 && p < px[stack[top - 1]]) out[stack[--top]] = i;
    }
    stack[top++] = i;
  }
  return out;
}

/**
 * Swing highs and lows with three bars on each side. The earlier of two
 * equal extremes wins: the bars before must be strictly beyond, the bars
 * after only at least as far. Listed by index, a high before a low.
 */
export function findSwings(bars: Bars): Swing[] {
  const n = bars.length;
  const { high, low } = bars;
  const k = SWING_STRENGTH;
  const swings: Swing[] = [];
  if (n < 2 * k + 1) return swings;
  const sweptHigh = sweepIndexes(bars, "high");
  const sweptLow = sweepIndexes(bars, "low");
  for (let c = k; c <= n - 1 - k; c++) {
    const h = high[c];
    const l = low[c];
    let isHigh = true;
    let isLow = true;
    for (let j = 1; j <= k && (isHigh || isLow); j++) {
      if (!(high[c - j] < h) || !(high[c + j] <= h)) isHigh = false;
      if (!(low[c - j] > l) || !(low[c + j] >= l)) isLow = false;
    }
    if (isHigh) swings.push({ kind: "high", index: c, price: h, confirmedAt: c + k, sweptAt: sweptHigh[c] });
    if (isLow) swings.push({ kind: "low", index: c, price: l, confirmedAt: c + k, sweptAt: sweptLow[c] });
  }
  return swings;
}

/** Stable sort by a numeric key (Array.prototype.sort is stable). */
function stableBy<T>(items: readonly T[], key: (x: T) => number): T[] {
  return items.slice().sort((a, b) => key(a) - key(b));
}

/**
 * Breaks of the latest confirmed swing high and low by a close. A break in
 * the direction of the trend is "BOS", against it "CHOCH"; with no trend yet
 * every break is "BOS". At most one event per bar, the high tested first.
 */
export function marketStructure(bars: Bars, swings: readonly Swing[]): Structure {
  const n = bars.length;
  const { close } = bars;
  const ordered = stableBy(swings, (s) => s.confirmedAt);
  const trend = new Int8Array(n);
  const events: StructureEvent[] = [];
  let next = 0;
  let watchedHigh: Swing | null = null;
  let watchedLow: Swing | null = null;
  let state = 0;
  for (let h = 0; h < n; h++) {
    while (next < ordered.length && ordered[next].confirmedAt <= h) {
      const s = ordered[next++];
      if (s.kind === "high") watchedHigh = s;
      else watchedLow = s;
    }
    const c = close[h];
    if (watchedHigh && c > watchedHigh.price) {
      events.push({ index: h, kind: state === -1 ? "CHOCH" : "BOS", direction: "long", swing: watchedHigh });
      state = 1;
      watchedHigh = null;
    } else if (watchedLow && c < watchedLow.price) {
      events.push({ index: h, kind: state === 1 ? "CHOCH" : "BOS", direction: "short", swing: watchedLow });
      state = -1;
      watchedLow = null;
    }
    trend[h] = state;
  }
  return { events, trend };
}

/** Index of the lowest low (or highest high) from a to b inclusive; the earliest on ties. */
export function extremeBetween(bars: Bars, a: number, b: number, kind: "low" | "high"): number {
  let best = a;
  if (kind === "low") {
    const px = bars.low;
    for (let i = a + 1; i <= b; i++) if (px[i] < px[best]) best = i;
  } else {
    const px = bars.high;
    for (let i = a + 1; i <= b; i++) if (px[i] > px[best]) best = i;
  }
  return best;
}

/**
 * The trend of the last complete higher-timeframe bar at each entry bar's
 * time. A higher-timeframe bar is complete once the bar after it has opened.
 */
export function higherTimeframeTrend(entry: Bars, htf: Bars): Int8Array {
  return alignTrend(entry.time, htf.time, marketStructure(htf, findSwings(htf)).trend);
}

/** Both time lists ascending; one forward walk over the higher timeframe. */
export function alignTrend(entryTime: Float64Array, htfTime: Float64Array, htfTrend: Int8Array): Int8Array {
  const out = new Int8Array(entryTime.length);
  let o = -1;
  for (let j = 0; j < entryTime.length; j++) {
    const t = entryTime[j];
    while (o + 2 < htfTime.length && htfTime[o + 2] <= t) o++;
    out[j] = o >= 0 ? htfTrend[o] : 0;
  }
  return out;
}

/** Median of the last (up to) 200 bar intervals; Infinity below three bars. */
export function medianInterval(bars: Bars): number {
  const n = bars.length;
  if (n < 3) return Infinity;
  const pairs = Math.min(MEDIAN_PAIRS, n - 1);
  const diffs = new Float64Array(pairs);
  for (let k = 0; k < pairs; k++) {
    const i = n - pairs + k;
    diffs[k] = bars.time[i] - bars.time[i - 1];
  }
  diffs.sort();
  return diffs[Math.floor(pairs / 2)];
}

export function isIntraday(bars: Bars): boolean {
  return medianInterval(bars) < INTRADAY_MEDIAN_SEC;
}

function nthSundayUtc(year: number, month: number, nth: number, hour: number): number {
  const firstDow = new Date(Date.UTC(year, month, 1)).getUTCDay();
  const day = 1 + ((7 - firstDow) % 7) + (nth - 1) * 7;
  return Date.UTC(year, month, day, hour) / 1000;
}

/**
 * New York's offset from UTC in hours at a UTC instant (seconds), by the US
 * rule: daylight time from the second Sunday of March 07:00 UTC to the first
 * Sunday of November 06:00 UTC.
 */
export function newYorkOffsetHours(utcSec: number): number {
  const year = new Date(utcSec * 1000).getUTCFullYear();
  const start = nthSundayUtc(year, 2, 2, 7);
  const end = nthSundayUtc(year, 10, 1, 6);
  return utcSec >= start && utcSec < end ? -4 : -5;
}

/** 02:00-04:59 and 07:00-09:59 New York time, for a bar time on the server clock. */
export function inKillZone(serverTime: number, serverOffsetSec: number): boolean {
  const utc = serverTime - serverOffsetSec;
  const ny = utc + newYorkOffsetHours(utc) * 3600;
  const hour = Math.floor((((ny % 86400) + 86400) % 86400) / 3600);
  return (hour >= 2 && hour < 5) || (hour >= 7 && hour < 10);
}

export function scanContext(bars: Bars, serverOffsetSec: number): ScanContext {
  const swings = findSwings(bars);
  return {
    bars,
    atr: averageTrueRange(bars),
    swings,
    structure: marketStructure(bars, swings),
    serverOffsetSec,
    intraday: isIntraday(bars),
  };
}

// ---------------------------------------------------------------------------
// Acceptance of raw signals

type RawSignal = Omit<Signal, "time" | "nextLevel">;

/**
 * The take-profit at the nearest untouched swing on the profit side that is
 * at least 1 R from the entry, or null.
 */
export function nextLiquidityLevel(
  swings: readonly Swing[],
  at: number,
  direction: Direction,
  entry: number,
  risk: number,
): number | null {
  let best: number | null = null;
  if (direction === "long") {
    const floor = entry + risk;
    for (const s of swings) {
      if (s.kind !== "high" || s.confirmedAt > at || !(s.sweptAt > at) || !(s.price >= floor)) continue;
      if (best === null || s.price < best) best = s.price;
    }
  } else {
    const ceiling = entry - risk;
    for (const s of swings) {
      if (s.kind !== "low" || s.confirmedAt > at || !(s.sweptAt > at) || !(s.price <= ceiling)) continue;
      if (best === null || s.price > best) best = s.price;
    }
  }
  return best;
}

/**
 * Applies the common rule: the entry must sit on the pullback side of the
 * signal bar's close, a stop closer than 0.25 ATR (on either side of the
 * entry) is moved out to 0.25 ATR on the losing side, and a risk above 4 ATR
 * is dropped. A stop still on the profit side after that is no trade at all
 * and is dropped too, so no plan ever shows a buy with its stop above the
 * entry. Null when the signal is dropped.
 */
export function acceptSignal(ctx: ScanContext, raw: RawSignal): Signal | null {
  const a = ctx.atr[raw.index];
  const c = ctx.bars.close[raw.index];
  const long = raw.direction === "long";
  if (!(a > 0)) return null;
  if (long ? raw.entry >= c : raw.entry <= c) return null;
  let stop = raw.stop;
  if (Math.abs(raw.entry - stop) < MIN_RISK_ATR * a) stop = long ? raw.entry - MIN_RISK_ATR * a : raw.entry + MIN_RISK_ATR * a;
  if (long ? stop > raw.entry : stop < raw.entry) return null;
  const risk = Math.abs(raw.entry - stop);
  if (risk > MAX_RISK_ATR * a) return null;
  return {
    ...raw,
    stop,
    time: ctx.bars.time[raw.index],
    nextLevel: nextLiquidityLevel(ctx.swings, raw.index, raw.direction, raw.entry, risk),
  };
}

// ---------------------------------------------------------------------------
// Detectors

function upDown(d: Direction): string {
  return d === "long" ? "up" : "down";
}

function detectSmc(ctx: ScanContext, out: (s: RawSignal) => void): void {
  const { bars, atr } = ctx;
  for (const ev of ctx.structure.events) {
    const long = ev.direction === "long";
    const x = extremeBetween(bars, ev.swing.index, ev.index, long ? "low" : "high");
    // The last opposite-coloured bar at or just before the extreme is the
    // order block; without one the extreme bar stands in.
    let ob = x;
    for (let i = x; i >= Math.max(0, x - 5); i--) {
      if (long ? bars.close[i] < bars.open[i] : bars.close[i] > bars.open[i]) {
        ob = i;
        break;
      }
    }
    const zone: Zone = { top: bars.high[ob], bottom: bars.low[ob], fromIndex: ob };
    const buffer = STOP_BUFFER_ATR * atr[ev.index];
    out({
      setup: "SMC",
      direction: ev.direction,
      index: ev.index,
      entry: long ? zone.top : zone.bottom,
      stop: long ? zone.bottom - buffer : zone.top + buffer,
      zone,
      expiryBars: EXPIRY_BARS.SMC,
      note: `${ev.kind === "CHOCH" ? "Change of character" : "Break of structure"} ${upDown(ev.direction)}; entry on the return to the ${long ? "bullish" : "bearish"} order block`,
    });
  }
}

/** Swings are listed by index: the first one at or after bar `index`. */
function firstSwingAtOrAfter(swings: readonly Swing[], index: number): number {
  let lo = 0;
  let hi = swings.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (swings[mid].index < index) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function detectIct(ctx: ScanContext, out: (s: RawSignal) => void): void {
  const { bars, atr, swings } = ctx;
  for (const ev of ctx.structure.events) {
    if (ctx.intraday && !inKillZone(bars.time[ev.index], ctx.serverOffsetSec)) continue;
    const long = ev.direction === "long";
    const x = extremeBetween(bars, ev.swing.index, ev.index, long ? "low" : "high");
    const xp = long ? bars.low[x] : bars.high[x];

    // Liquidity taken on the far side before the shift.
    const sweptKind = long ? "low" : "high";
    let swept = false;
    for (let i = firstSwingAtOrAfter(swings, x - 60); i < swings.length; i++) {
      const s = swings[i];
      if (s.confirmedAt > x) break;
      if (s.kind !== sweptKind) continue;
      if (!(long ? xp < s.price : xp > s.price)) continue;
      if (s.sweptAt > ev.swing.index && s.sweptAt <= x) {
        swept = true;
        break;
      }
    }
    if (!swept) continue;

    const minGap = STOP_BUFFER_ATR * atr[ev.index];
    let gap: Zone | null = null;
    let tallest = -Infinity;
    for (let g = x + 2; g <= ev.index; g++) {
      const bottom = long ? bars.high[g - 2] : bars.high[g];
      const top = long ? bars.low[g] : bars.low[g - 2];
      const height = top - bottom;
      if (height >= minGap && height > tallest) {
        tallest = height;
        gap = { top, bottom, fromIndex: g - 1 };
      }
    }
    if (!gap) continue;

    const buffer = STOP_BUFFER_ATR * atr[ev.index];
    out({
      setup: "ICT",
      direction: ev.direction,
      index: ev.index,
      entry: (gap.top + gap.bottom) / 2,
      stop: long ? xp - buffer : xp + buffer,
      zone: gap,
      expiryBars: EXPIRY_BARS.ICT,
      note: `${long ? "Sell-side" : "Buy-side"} liquidity swept, market structure shift ${upDown(ev.direction)}; entry at the fair value gap midpoint`,
    });
  }
}

function detectSupplyDemand(ctx: ScanContext, out: (s: RawSignal) => void): void {
  const { bars, atr } = ctx;
  const { open, high, low, close } = bars;
  for (let o = 15; o < bars.length; o++) {
    const a = atr[o - 1];
    if (!(a > 0)) continue;
    const range = high[o] - low[o];
    if (!(range >= 1.8 * a) || !(Math.abs(close[o] - open[o]) >= 0.6 * range)) continue;
    const long = close[o] > open[o];

    let first = o;
    let top = -Infinity;
    let bottom = Infinity;
    for (let k = o - 1; k >= o - 3 && k >= 0; k--) {
      if (!(high[k] - low[k] <= 0.6 * a)) break;
      first = k;
      top = Math.max(top, high[k]);
      bottom = Math.min(bottom, low[k]);
    }
    if (first === o) continue;
    const height = top - bottom;
    if (!(long ? close[o] - top >= height : bottom - close[o] >= height)) continue;

    const buffer = STOP_BUFFER_ATR * a;
    const direction: Direction = long ? "long" : "short";
    out({
      setup: "SUPPLY_DEMAND",
      direction,
      index: o,
      entry: long ? top : bottom,
      stop: long ? bottom - buffer : top + buffer,
      zone: { top, bottom, fromIndex: first },
      expiryBars: EXPIRY_BARS.SUPPLY_DEMAND,
      note: `Fresh ${long ? "demand" : "supply"} zone after an explosive move ${upDown(direction)}; entry on the first return`,
    });
  }
}

/** Returns the signals ordered by bar, since the lines are walked kind by kind. */
function detectTrendline(ctx: ScanContext): Signal[] {
  const { bars, atr, swings } = ctx;
  const n = bars.length;
  const found: Signal[] = [];
  for (const kind of ["low", "high"] as const) {
    const list = swings.filter((s) => s.kind === kind);
    const support = kind === "low";
    for (let j = 1; j < list.length; j++) {
      const p = list[j - 1];
      const q = list[j];
      if (support ? !(q.price > p.price) : q.price > p.price) continue;
      if (q.index - p.index < 5) continue;
      const slope = (q.price - p.price) / (q.index - p.index);
      let last = Math.min(n - 1, q.confirmedAt + 150);
      if (j + 1 < list.length) last = Math.min(last, list[j + 1].confirmedAt - 1);
      for (let d = q.confirmedAt; d <= last; d++) {
        const line = q.price + slope * (d - q.index);
        const buffer = STOP_BUFFER_ATR * atr[d];
        const broken = support ? bars.close[d] < line - buffer : bars.close[d] > line + buffer;
        if (!broken) continue;
        // A support break sells the retest; a resistance break buys it.
        const direction: Direction = support ? "short" : "long";
        const x = extremeBetween(bars, q.index, d, support ? "high" : "low");
        const signal = acceptSignal(ctx, {
          setup: "TRENDLINE",
          direction,
          index: d,
          entry: line,
          stop: support ? bars.high[x] + buffer : bars.low[x] - buffer,
          zone: { top: line, bottom: line, fromIndex: p.index },
          expiryBars: EXPIRY_BARS.TRENDLINE,
          note: `${support ? "Rising support" : "Falling resistance"} trendline broken; entry on the retest of the line`,
        });
        if (signal) found.push(signal);
        break;
      }
    }
  }
  return stableBy(found, (s) => s.index);
}

/** Later signals repeating an earlier one's direction, zone start and entry add nothing. */
export function dedupeSignals(signals: readonly Signal[]): Signal[] {
  const seen = new Set<string>();
  const out: Signal[] = [];
  for (const s of signals) {
    const key = `${s.direction}|${s.zone.fromIndex}|${s.entry}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(s);
  }
  return out;
}

export function isSetupName(name: unknown): name is SetupName {
  return name === "SMC" || name === "ICT" || name === "SUPPLY_DEMAND" || name === "TRENDLINE";
}

export function checkSetupName(name: unknown): SetupName {
  if (!isSetupName(name)) throw new Error(`Unknown setup "${String(name)}": choose SMC, ICT, SUPPLY_DEMAND or TRENDLINE.`);
  return name;
}

/** The accepted, de-duplicated signals of one setup, in the detector's order. */
export function runDetector(ctx: ScanContext, name: string): Signal[] {
  const setup = checkSetupName(name);
  if (setup === "TRENDLINE") return dedupeSignals(detectTrendline(ctx));
  const accepted: Signal[] = [];
  const take = (raw: RawSignal) => {
    const s = acceptSignal(ctx, raw);
    if (s) accepted.push(s);
  };
  if (setup === "SMC") detectSmc(ctx, take);
  else if (setup === "ICT") detectIct(ctx, take);
  else detectSupplyDemand(ctx, take);
  return dedupeSignals(accepted);
}
