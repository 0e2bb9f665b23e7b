// The replay's arithmetic over the bars it holds: where bars end, what the
// chart shows at a cursor (the closed bars and the bar forming from
// one-minute data), how play and step move the cursor, and which bars the
// account walks. No timers and no requests live here.
import type { Bar, Timeframe } from "../contract/types";
import { TIMEFRAME_SECONDS } from "../contract/types";

export const SPEEDS: readonly { value: number; label: string }[] = [
  { value: 0.1, label: "1 bar / 10s" },
  { value: 0.33, label: "1 bar / 3s" },
  { value: 1, label: "1 bar / s" },
  { value: 3, label: "3 bars / s" },
  { value: 10, label: "10 bars / s" },
];
export const DEFAULT_SPEED = 1;

export const TICK_MS = 50;
export const MAX_TICK_MS = 250;
export const REFRESH_EVERY_BARS = 25;
export const LOAD_AHEAD_BARS = 200;
export const LOAD_AHEAD_M1_SEC = 6 * 3600;
export const M1_PAGE_SEC = 3000 * 60;

export const stepOf = (tf: Timeframe) => TIMEFRAME_SECONDS[tf];

/** What the replay holds: chart bars, and one-minute bars from `m1From` up to `m1Until` (none on M1). */
export interface ReplayData {
  bars: readonly Bar[];
  step: number;
  m1: readonly Bar[];
  m1From: number | null;
  m1Until: number | null;
}

/** A bar's end: its time plus its duration, but never later than the next bar's time. */
export function barEnd(bars: readonly Bar[], i: number, step: number): number {
  const end = bars[i].time + step;
  return i + 1 < bars.length ? Math.min(end, bars[i + 1].time) : end;
}

/** The index of the last bar that began at or before `t` (-1 when none). */
export function lastAtOrBefore(bars: readonly Bar[], t: number): number {
  let lo = 0;
  let hi = bars.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** How many bars have ended at or before `c` (bar ends rise with the bars). */
export function closedCount(bars: readonly Bar[], step: number, c: number): number {
  const i = lastAtOrBefore(bars, c);
  if (i < 0) return 0;
  return barEnd(bars, i, step) <= c ? i + 1 : i;
}

/** The replay's start for a picked time: the end of the last bar that began by then. */
export function startAt(bars: readonly Bar[], step: number, t: number): number | null {
  const i = lastAtOrBefore(bars, t);
  return i < 0 ? null : barEnd(bars, i, step);
}

/** How far the cursor may go: the newest bar's end, and the end of the one-minute data when there is any. */
export function horizonOf(d: ReplayData): number {
  if (d.bars.length === 0) return -Infinity;
  const end = barEnd(d.bars, d.bars.length - 1, d.step);
  return d.m1Until === null ? end : Math.min(end, d.m1Until);
}

/** One-minute bars wholly inside [from, to]. */
function m1Between(m1: readonly Bar[], from: number, to: number): readonly Bar[] {
  let i = lastAtOrBefore(m1, from - 1) + 1;
  const out: Bar[] = [];
  for (; i < m1.length && m1[i].time + 60 <= to; i++) out.push(m1[i]);
  return out;
}

/**
 * The bar forming at `c`: when the chart bar holding `c` began at or after
 * the first one-minute bar and before `c`, it is rebuilt from the one-minute
 * bars that have ended by `c`, opened at the chart bar's open and kept inside
 * the chart bar's range.
 */
export function formingBar(d: ReplayData, c: number): Bar | null {
  if (d.m1From === null) return null;
  const i = lastAtOrBefore(d.bars, c);
  if (i < 0) return null;
  const bar = d.bars[i];
  if (bar.time < d.m1From || !(bar.time < c) || barEnd(d.bars, i, d.step) <= c) return null;
  let high = -Infinity;
  let low = Infinity;
  let close = bar.open;
  let volume = 0;
  for (const m of m1Between(d.m1, bar.time, c)) {
    if (m.high > high) high = m.high;
    if (m.low < low) low = m.low;
    close = m.close;
    volume += m.volume;
  }
  return {
    time: bar.time,
    open: bar.open,
    high: Math.min(Math.max(high, bar.open), bar.high),
    low: Math.max(Math.min(low, bar.open), bar.low),
    close: Math.min(Math.max(close, bar.low), bar.high),
    volume,
  };
}

export interface Frame {
  closed: number;
  forming: Bar | null;
}

export function frameAt(d: ReplayData, c: number): Frame {
  return { closed: closedCount(d.bars, d.step, c), forming: formingBar(d, c) };
}

/** What the chart shows for a frame. */
export function visibleBars(d: ReplayData, f: Frame): Bar[] {
  const out = d.bars.slice(0, f.closed);
  if (f.forming) out.push(f.forming);
  return out;
}

/** The replay's price: the forming bar's close, else the last closed bar's close (0 before any). */
export function currentClose(d: ReplayData, f: Frame): number {
  if (f.forming) return f.forming.close;
  return f.closed > 0 ? d.bars[f.closed - 1].close : 0;
}

/**
 * The cursor after playing `deltaSec` seconds of bar time from `c`: inside
 * the current bar, or on into the next one from its start with the rest but
 * no further than its end; never past the last bar's end nor the horizon.
 */
export function advance(d: ReplayData, c: number, deltaSec: number): number {
  const limit = horizonOf(d);
  const i = lastAtOrBefore(d.bars, c);
  let next: number;
  if (i < 0) {
    next = d.bars.length > 0 ? Math.min(d.bars[0].time + deltaSec, barEnd(d.bars, 0, d.step)) : c;
  } else {
    const end = barEnd(d.bars, i, d.step);
    const target = c + deltaSec;
    if (target <= end) next = target;
    else if (i + 1 < d.bars.length) next = Math.min(d.bars[i + 1].time + (target - Math.max(c, end)), barEnd(d.bars, i + 1, d.step));
    else next = end;
  }
  return Math.max(c, Math.min(next, limit));
}

/** The seconds of bar time one play tick advances. */
export function tickSeconds(elapsedMs: number, speed: number, step: number): number {
  return (Math.min(Math.max(elapsedMs, 0), MAX_TICK_MS) / 1000) * speed * step;
}

/** Where one step goes: the end of the bar holding `c` when that lies ahead, else the end of the next bar (null when no bar is left). */
export function stepTarget(d: ReplayData, c: number): number | null {
  const i = lastAtOrBefore(d.bars, c);
  if (i >= 0) {
    const end = barEnd(d.bars, i, d.step);
    if (end > c) return end;
  }
  return i + 1 < d.bars.length ? barEnd(d.bars, i + 1, d.step) : null;
}

/** The bars the account walks between the processed time and the cursor, and the processed time after them. */
export function barsToProcess(d: ReplayData, processed: number, c: number): { bars: readonly Bar[]; until: number } {
  if (d.m1From !== null) {
    const bars = m1Between(d.m1, processed, c);
    return { bars, until: bars.length > 0 ? bars[bars.length - 1].time + 60 : processed };
  }
  const out: Bar[] = [];
  let until = processed;
  for (let i = lastAtOrBefore(d.bars, processed - 1) + 1; i < d.bars.length; i++) {
    const end = barEnd(d.bars, i, d.step);
    if (end > c) break;
    out.push(d.bars[i]);
    until = end;
  }
  return { bars: out, until };
}

/** Where the account's processing starts when it opens at `c`. */
export function processedStart(d: ReplayData, c: number): number {
  if (d.m1From !== null) {
    const i = lastAtOrBefore(d.m1, c - 60);
    if (i >= 0) return d.m1[i].time + 60;
  }
  const n = closedCount(d.bars, d.step, c);
  return n > 0 ? barEnd(d.bars, n - 1, d.step) : c;
}
