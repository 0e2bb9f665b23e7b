// The numbers behind drawn shapes: bar positions of arbitrary times, the
// regression channel, the magnet, and the texts of rulers, lines and the
// position tools.
import type { Bar } from "../contract/types";
import type { Point } from "./model";

/**
 * The fractional bar index of a time: between bars by interpolating their
 * positions, beyond the last (or before the first) bar by the bar step.
 */
export function timeToIndex(times: readonly number[], t: number, step: number): number | null {
  const n = times.length;
  if (!n) return null;
  if (t <= times[0]) return step > 0 ? (t - times[0]) / step : 0;
  if (t >= times[n - 1]) return n - 1 + (step > 0 ? (t - times[n - 1]) / step : 0);
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= t) lo = mid;
    else hi = mid;
  }
  return lo + (t - times[lo]) / (times[hi] - times[lo]);
}

/** The inverse: the time at a fractional bar index. */
export function indexToTime(times: readonly number[], i: number, step: number): number | null {
  const n = times.length;
  if (!n) return null;
  if (i <= 0) return times[0] + i * step;
  if (i >= n - 1) return times[n - 1] + (i - (n - 1)) * step;
  const lo = Math.floor(i);
  return times[lo] + (i - lo) * (times[lo + 1] - times[lo]);
}

export interface Regression {
  startTime: number;
  endTime: number;
  startPrice: number;
  endPrice: number;
  deviation: number;
}

/** A least-squares line through the closes from the earlier to the later time (inclusive; 2 bars at least), 2 deviations wide. */
export function regression(bars: readonly Bar[], t1: number, t2: number): Regression | null {
  const from = Math.min(t1, t2);
  const to = Math.max(t1, t2);
  const ys: number[] = [];
  let first = -1;
  for (let i = 0; i < bars.length; i++) {
    if (bars[i].time < from || bars[i].time > to) continue;
    if (first < 0) first = i;
    ys.push(bars[i].close);
  }
  const n = ys.length;
  if (n < 2) return null;
  const mx = (n - 1) / 2;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (let i = 0; i < n; i++) {
    sxy += (i - mx) * (ys[i] - my);
    sxx += (i - mx) * (i - mx);
  }
  const slope = sxy / sxx;
  const at = (i: number) => my + slope * (i - mx);
  let sq = 0;
  for (let i = 0; i < n; i++) sq += (ys[i] - at(i)) ** 2;
  return { startTime: bars[first].time, endTime: bars[first + n - 1].time, startPrice: at(0), endPrice: at(n - 1), deviation: Math.sqrt(sq / n) };
}

const REGRESSION_CACHE_LIMIT = 200;
const regressionCache = new WeakMap<readonly Bar[], Map<string, Regression | null>>();

/** The regression for a bar series and range, cached per series (at most 200 ranges each). */
export function cachedRegression(bars: readonly Bar[], t1: number, t2: number): Regression | null {
  let m = regressionCache.get(bars);
  if (!m) regressionCache.set(bars, (m = new Map()));
  const key = `${Math.min(t1, t2)}:${Math.max(t1, t2)}`;
  if (m.has(key)) return m.get(key)!;
  if (m.size >= REGRESSION_CACHE_LIMIT) m.clear();
  const r = regression(bars, t1, t2);
  m.set(key, r);
  return r;
}

export const MAGNET_PX = 18;

/**
 * The magnet: the open, high, low or close of the bar under the pointer whose
 * screen position lies nearest, within 18 pixels; its price rounded to the digits.
 */
export function snapToBar(
  pointer: { x: number; y: number },
  bar: { x: number; open: number; high: number; low: number; close: number },
  priceToY: (p: number) => number | null,
  digits: number,
): number | null {
  let best: number | null = null;
  let dist = Infinity;
  for (const p of [bar.open, bar.high, bar.low, bar.close]) {
    const y = priceToY(p);
    if (y === null) continue;
    const d = Math.hypot(pointer.x - bar.x, pointer.y - y);
    if (d <= MAGNET_PX && d < dist) {
      dist = d;
      best = p;
    }
  }
  return best === null ? null : Number(best.toFixed(digits));
}

const sign = (v: number) => (v > 0 ? "+" : v < 0 ? "-" : "");

export function durationText(sec: number): string {
  const m = Math.floor(Math.abs(sec) / 60);
  const d = Math.floor(m / 1440);
  const h = Math.floor((m % 1440) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m % 60}m`;
  return `${m}m`;
}

export interface Precision {
  digits: number;
  point: number;
}

/** A line's statistics: the change, its percent and points; in full mode bars, time and angle as well. */
export function lineStats(a: Point, b: Point, prec: Precision, bars: number, full: boolean, angleDeg?: number): string[] {
  const d = b.price - a.price;
  const pct = a.price !== 0 ? (d / a.price) * 100 : 0;
  const pts = prec.point > 0 ? Math.round(d / prec.point) : 0;
  const out = [`${sign(d)}${Math.abs(d).toFixed(prec.digits)} (${sign(pct)}${Math.abs(pct).toFixed(2)}%) ${sign(pts)}${Math.abs(pts)} pts`];
  if (full) out.push(`${bars}, ${durationText(b.time - a.time)}${angleDeg !== undefined ? `  ∠ ${angleDeg.toFixed(1)}°` : ""}`);
  return out;
}

/** The ruler's label and its colour: blue upward, orange downward. */
export function rulerLabel(a: Point, b: Point, prec: Precision, bars: number): { text: string; color: string } {
  const d = b.price - a.price;
  const pts = prec.point > 0 ? Math.round(d / prec.point) : 0;
  const pct = a.price !== 0 ? (d / a.price) * 100 : 0;
  const text = `${sign(d)}${Math.abs(d).toFixed(prec.digits)} (${sign(pts)}${Math.abs(pts)} pts | ${sign(pct)}${Math.abs(pct).toFixed(2)}%) • ${bars} bars`;
  return { text, color: d >= 0 ? "#38bdf8" : "#f97316" };
}

/** Reward to risk: |target − entry| / |entry − stop| to two decimals, "-" when undefined. */
export function rewardRisk(entry: number, target: number, stop: number): string {
  const risk = Math.abs(entry - stop);
  if (!(risk > 0) || !Number.isFinite(target)) return "-";
  return (Math.abs(target - entry) / risk).toFixed(2);
}

const money = (m: number) => `${m < 0 ? "-" : "+"}$${Math.abs(m).toFixed(2)}`;

export interface PositionToolInput {
  long: boolean;
  entry: number;
  target: number;
  stop: number;
  lots: number;
  /** The current price, when known. */
  price: number | null;
  prec: Precision;
  full: boolean;
  /** Money for a move from the entry to a price at the tool's lots (null without symbol data). */
  moneyAt: ((price: number) => number) | null;
}

/** The texts of a long or short position tool: the target, the stop and the summary line. */
export function positionTexts(p: PositionToolInput): { target: string; stop: string; summary: string } {
  const part = (name: string, level: number) => {
    let t = `${name}: ${level.toFixed(p.prec.digits)}`;
    if (p.full) {
      const dist = Math.abs(level - p.entry);
      const pct = p.entry !== 0 ? (dist / p.entry) * 100 : 0;
      const pts = p.prec.point > 0 ? Math.round(dist / p.prec.point) : 0;
      t += ` (${pct.toFixed(3)}%) ${pts} pts`;
    }
    if (p.lots > 0 && p.moneyAt) t += `, ${money(p.moneyAt(level))}`;
    return t;
  };
  const inTrade = p.price !== null && p.price > Math.min(p.stop, p.target) && p.price < Math.max(p.stop, p.target);
  const parts: string[] = [];
  if (inTrade && p.price !== null) {
    const d = (p.price - p.entry) * (p.long ? 1 : -1);
    const pts = p.prec.point > 0 ? Math.round(d / p.prec.point) : 0;
    parts.push(`Open P&L: ${sign(pts)}${Math.abs(pts)} pts${p.lots > 0 && p.moneyAt ? ` ${money(p.moneyAt(p.price))}` : ""}`);
  } else {
    parts.push(`${p.long ? "Long" : "Short"} @ ${p.entry.toFixed(p.prec.digits)}`);
  }
  if (p.lots > 0) parts.push(`Qty ${p.lots}`);
  parts.push(`R:R ${rewardRisk(p.entry, p.target, p.stop)}`);
  return { target: part("Target", p.target), stop: part("Stop", p.stop), summary: parts.join("  ·  ") };
}

export const MAX_LOADED_BARS = 100_000;
const LINE_TOOLS = new Set(["TRENDLINE", "RAY", "EXTENDED_LINE", "PARALLEL_CHANNEL", "REGRESSION", "HRAY", "PATH", "PEN", "FIBONACCI", "RECTANGLE"]);

/** Whether a drawing on this chart starts before the first loaded bar, and the bars that would take are within the cap. */
export function wantsOlderBars(drawings: readonly { tool: string; p1: Point; p2?: Point; p3?: Point; points?: Point[] }[], firstBar: number | null, step: number, loaded: number): boolean {
  if (firstBar === null || !(step > 0)) return false;
  let earliest = Infinity;
  for (const d of drawings) {
    if (!LINE_TOOLS.has(d.tool)) continue;
    for (const p of d.points ?? [d.p1, d.p2, d.p3]) if (p && p.time < earliest) earliest = p.time;
  }
  if (!(earliest < firstBar)) return false;
  return loaded + Math.ceil((firstBar - earliest) / step) <= MAX_LOADED_BARS;
}
