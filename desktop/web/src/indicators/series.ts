// EMA and Wilder RSI kept up bar by bar. Each series keeps the running state
// after every bar, so a live update of the last bar recomputes only that bar
// from the state before it.
import type { Bar } from "../contract/types";
import type { PriceSource } from "./model";

export function sourceValue(b: Bar, s: PriceSource): number {
  switch (s) {
    case "open":
      return b.open;
    case "high":
      return b.high;
    case "low":
      return b.low;
    case "hl2":
      return (b.high + b.low) / 2;
    case "hlc3":
      return (b.high + b.low + b.close) / 3;
    case "ohlc4":
      return (b.open + b.high + b.low + b.close) / 4;
    default:
      return b.close;
  }
}

/** One step of an indicator: the state after a source value, and the value then (null while empty). */
export type Step<S> = (prev: S, x: number) => { state: S; value: number | null };

export class IncrementalSeries<S> {
  readonly times: number[] = [];
  readonly values: (number | null)[] = [];
  private readonly states: S[] = [];

  constructor(
    private readonly initial: S,
    private readonly step: Step<S>,
    private readonly source: PriceSource,
  ) {}

  reset(bars: readonly Bar[]): void {
    this.times.length = this.values.length = this.states.length = 0;
    for (const b of bars) this.push(b);
  }

  /** A live bar: the same time as the last recomputes it, a later one appends, an earlier one is ignored. Returns whether anything changed. */
  update(bar: Bar): boolean {
    const n = this.times.length;
    const last = n ? this.times[n - 1] : -Infinity;
    if (bar.time < last) return false;
    if (bar.time === last) {
      const before = n > 1 ? this.states[n - 2] : this.initial;
      const r = this.step(before, sourceValue(bar, this.source));
      this.states[n - 1] = r.state;
      this.values[n - 1] = r.value;
      return true;
    }
    this.push(bar);
    return true;
  }

  last(): number | null {
    return this.values.length ? this.values[this.values.length - 1] : null;
  }

  at(time: number): number | null {
    let lo = 0;
    let hi = this.times.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.times[mid] === time) return this.values[mid];
      if (this.times[mid] < time) lo = mid + 1;
      else hi = mid - 1;
    }
    return null;
  }

  private push(b: Bar) {
    const n = this.states.length;
    const r = this.step(n ? this.states[n - 1] : this.initial, sourceValue(b, this.source));
    this.times.push(b.time);
    this.states.push(r.state);
    this.values.push(r.value);
  }
}

interface EmaState {
  seen: number;
  sum: number;
  value: number | null;
}

export function emaStep(length: number): Step<EmaState> {
  const n = Math.max(1, Math.floor(length));
  const alpha = 2 / (n + 1);
  return (prev, x) => {
    // A bar without a finite source repeats the previous value.
    if (!Number.isFinite(x)) return { state: prev, value: prev.value };
    if (prev.value !== null) {
      const value = alpha * x + (1 - alpha) * prev.value;
      return { state: { ...prev, value }, value };
    }
    const seen = prev.seen + 1;
    const sum = prev.sum + x;
    const value = seen >= n ? sum / n : null;
    return { state: { seen, sum, value }, value };
  };
}

export function createEma(length: number, source: PriceSource = "close"): IncrementalSeries<EmaState> {
  return new IncrementalSeries<EmaState>({ seen: 0, sum: 0, value: null }, emaStep(length), source);
}

interface RsiState {
  prev: number | null;
  changes: number;
  gain: number;
  loss: number;
  avgGain: number | null;
  avgLoss: number | null;
  value: number | null;
}

function rsiOf(avgGain: number, avgLoss: number): number {
  if (avgLoss === 0) return 100;
  if (avgGain === 0) return 0;
  return 100 - 100 / (1 + avgGain / avgLoss);
}

export function rsiStep(length: number): Step<RsiState> {
  const n = Math.max(1, Math.floor(length));
  return (s, x) => {
    if (!Number.isFinite(x)) return { state: s, value: s.value };
    if (s.prev === null) return { state: { ...s, prev: x }, value: null };
    const change = x - s.prev;
    const g = change > 0 ? change : 0;
    const l = change < 0 ? -change : 0;
    if (s.avgGain !== null && s.avgLoss !== null) {
      const avgGain = (s.avgGain * (n - 1) + g) / n;
      const avgLoss = (s.avgLoss * (n - 1) + l) / n;
      const value = rsiOf(avgGain, avgLoss);
      return { state: { ...s, prev: x, avgGain, avgLoss, value }, value };
    }
    const changes = s.changes + 1;
    const gain = s.gain + g;
    const loss = s.loss + l;
    if (changes < n) return { state: { ...s, prev: x, changes, gain, loss }, value: null };
    const avgGain = gain / n;
    const avgLoss = loss / n;
    const value = rsiOf(avgGain, avgLoss);
    return { state: { prev: x, changes, gain, loss, avgGain, avgLoss, value }, value };
  };
}

export function createRsi(length: number, source: PriceSource = "close"): IncrementalSeries<RsiState> {
  return new IncrementalSeries<RsiState>({ prev: null, changes: 0, gain: 0, loss: 0, avgGain: null, avgLoss: null, value: null }, rsiStep(length), source);
}
