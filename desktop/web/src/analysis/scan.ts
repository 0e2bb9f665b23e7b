// The setup scan: detects setups over the entry history, replays how each one
// would have ended, summarises the results per setup over the last month and
// year, and collects the waiting candidates and the key levels around price.
// Pure: every request is computed from its own input.

import { unpackBars } from "./bars";
import {
  checkSetupName,
  findSwings,
  higherTimeframeTrend,
  marketStructure,
  runDetector,
  scanContext,
} from "./detectors";
import type { Bars, ScanContext, SetupName, Signal } from "./types";
import { SETUP_NAMES } from "./types";

export const DEFAULT_RR = 2;
export const MAX_HOLD_BARS = 200;
export const SMALL_SAMPLE = 20;
export const MIN_ENTRY_BARS = 50;
const HTF_FILTER_MIN_BARS = 10; // the filter needs more than this many
const LEVEL_MIN_BARS = 10;
const LEVELS_PER_SIDE = 3;
const LEVEL_MERGE_ATR = 0.15;
const DAY_SEC = 86400;
const MONTH_SEC = 30 * DAY_SEC;
const YEAR_SEC = 365 * DAY_SEC;
const CANDIDATES_PER_SETUP = 3;
const RECENT_PER_SETUP = 10;

export const NOT_ENOUGH_BARS = "Not enough bars to analyse: load more chart history.";

export type OutcomeName = "win" | "loss" | "timeout" | "open" | "expired" | "missed" | "no_target";

export interface Outcome {
  outcome: OutcomeName;
  target: number | null;
  fillIndex: number | null;
  exitIndex: number | null;
  r: number;
}

export interface Stats {
  signals: number;
  trades: number;
  wins: number;
  losses: number;
  timeouts: number;
  open: number;
  noTarget: number;
  winRate: number | null;
  avgR: number | null;
  totalR: number;
  profitFactor: number | null;
  maxLosingStreak: number;
  lowSample: boolean;
}

export interface StatsWindow {
  from: number;
  complete: boolean;
  fixed: Stats;
  level: Stats;
}

export interface RecentTrade {
  signal: Signal;
  fixed: Outcome;
  level: Outcome;
}

export interface SetupReport {
  setup: SetupName;
  month: StatsWindow;
  year: StatsWindow;
  active: Signal[];
  recent: RecentTrade[];
}

export interface Report {
  rr: number;
  bars: { count: number; from: number; to: number };
  setups: SetupReport[];
}

export interface Candidate {
  id: string;
  signal: Signal;
  ageBars: number;
  distanceAtr: number;
  riskAtr: number;
  fixedTarget: number;
  zoneFromTime: number;
}

export interface KeyLevel {
  id: string;
  price: number;
  label: string;
}

export type TrendLabel = "up" | "down" | "unclear";

export interface ScanResult {
  report: Report;
  ranked: SetupName[];
  candidates: Candidate[];
  levels: KeyLevel[];
  context: {
    price: number;
    atr: number;
    lastTime: number;
    trend: { entry: TrendLabel; htf: TrendLabel; bias: TrendLabel };
  };
}

/** What the client posts; the bar lists travel as packed float buffers. */
export interface ScanInput {
  setups?: string[];
  rr?: number;
  spread?: number;
  serverOffsetSec?: number;
  entry: Float64Array;
  htf: Float64Array;
  bias: Float64Array;
}

// ---------------------------------------------------------------------------
// Outcomes

/**
 * Replays a signal bar by bar. Each bar is walked low-then-high when it
 * closes at or above its open, else high-then-low; longs fill and exit on the
 * ask (bid + spread) at a low only for the fill, and on the bid for the stop
 * and target, shorts the other way round.
 */
export function simulateOutcome(bars: Bars, signal: Signal, target: number | null, spread: number): Outcome {
  const none = (outcome: OutcomeName): Outcome => ({ outcome, target, fillIndex: null, exitIndex: null, r: 0 });
  const risk = Math.abs(signal.entry - signal.stop);
  if (target === null || !(risk > 0)) return none("no_target");
  const { open, high, low, close } = bars;
  const long = signal.direction === "long";
  const { entry, stop, index } = signal;
  const ahead = long ? target > close[index] : target < close[index];
  const lastFillBar = index + signal.expiryBars;
  let fill = -1;

  for (let i = index + 1; i < bars.length; i++) {
    const lowFirst = close[i] >= open[i];
    for (let step = 0; step < 2; step++) {
      const atLow = lowFirst ? step === 0 : step === 1;
      const bid = atLow ? low[i] : high[i];
      const ask = bid + spread;
      if (fill < 0) {
        const fills = long ? atLow && ask <= entry : !atLow && bid >= entry;
        if (!fills) {
          if (ahead && (long ? !atLow && bid >= target : atLow && ask <= target)) return none("missed");
          continue;
        }
        fill = i;
      }
      if (long ? atLow && bid <= stop : !atLow && ask >= stop) {
        return { outcome: "loss", target, fillIndex: fill, exitIndex: i, r: -1 };
      }
      if (long ? !atLow && bid >= target : atLow && ask <= target) {
        return { outcome: "win", target, fillIndex: fill, exitIndex: i, r: (long ? target - entry : entry - target) / risk };
      }
    }
    if (fill < 0) {
      if (i >= lastFillBar) return none("expired");
    } else if (i >= fill + MAX_HOLD_BARS) {
      const exit = long ? close[i] : close[i] + spread;
      return { outcome: "timeout", target, fillIndex: fill, exitIndex: i, r: (long ? exit - entry : entry - exit) / risk };
    }
  }
  return { outcome: "open", target, fillIndex: fill < 0 ? null : fill, exitIndex: null, r: 0 };
}

export function fixedTarget(signal: Signal, rr: number): number {
  const risk = Math.abs(signal.entry - signal.stop);
  return signal.direction === "long" ? signal.entry + rr * risk : signal.entry - rr * risk;
}

// ---------------------------------------------------------------------------
// Statistics

export function outcomeStats(outcomes: readonly Outcome[]): Stats {
  let trades = 0;
  let wins = 0;
  let losses = 0;
  let timeouts = 0;
  let open = 0;
  let noTarget = 0;
  let totalR = 0;
  let gain = 0;
  let loss = 0;
  let streak = 0;
  let maxLosingStreak = 0;
  for (const o of outcomes) {
    if (o.outcome === "no_target") noTarget++;
    if (o.fillIndex === null) continue;
    trades++;
    if (o.outcome === "open") {
      open++;
      continue;
    }
    if (o.outcome === "win") wins++;
    else if (o.outcome === "loss") losses++;
    else timeouts++;
    totalR += o.r;
    if (o.r > 0) gain += o.r;
    else loss += Math.abs(o.r);
    streak = o.r < 0 ? streak + 1 : 0;
    if (streak > maxLosingStreak) maxLosingStreak = streak;
  }
  const closed = wins + losses + timeouts;
  return {
    signals: outcomes.length,
    trades,
    wins,
    losses,
    timeouts,
    open,
    noTarget,
    winRate: closed === 0 ? null : wins / closed,
    avgR: closed === 0 ? null : totalR / closed,
    totalR,
    profitFactor: loss === 0 ? null : gain / loss,
    maxLosingStreak,
    lowSample: closed < SMALL_SAMPLE,
  };
}

// ---------------------------------------------------------------------------
// Report

interface Simulated {
  signal: Signal;
  fixed: Outcome;
  level: Outcome;
}

function windowOf(rows: readonly Simulated[], bars: Bars, length: number): StatsWindow {
  const from = bars.time[bars.length - 1] - length;
  const inside = rows.filter((r) => r.signal.time >= from);
  return {
    from,
    complete: bars.time[0] <= from,
    fixed: outcomeStats(inside.map((r) => r.fixed)),
    level: outcomeStats(inside.map((r) => r.level)),
  };
}

export interface ReportOptions {
  setups: readonly string[];
  rr: number;
  spread: number;
  serverOffsetSec: number;
}

export interface BuiltReport {
  report: Report;
  ctx: ScanContext;
}

export function backtestReport(entry: Bars, htf: Bars, opts: ReportOptions): BuiltReport {
  if (entry.length < MIN_ENTRY_BARS) throw new Error(NOT_ENOUGH_BARS);
  // Every name is checked before any work, so a typo fails the whole request.
  const names = opts.setups.map(checkSetupName);
  const ctx = scanContext(entry, opts.serverOffsetSec);
  const htfTrend = htf.length > HTF_FILTER_MIN_BARS ? higherTimeframeTrend(entry, htf) : null;
  const setups: SetupReport[] = [];
  for (const name of names) {
    let signals = runDetector(ctx, name);
    if (htfTrend) {
      signals = signals.filter((s) => !(s.direction === "short" ? htfTrend[s.index] === 1 : htfTrend[s.index] === -1));
    }
    const rows: Simulated[] = signals.map((signal) => ({
      signal,
      fixed: simulateOutcome(entry, signal, fixedTarget(signal, opts.rr), opts.spread),
      level: simulateOutcome(entry, signal, signal.nextLevel, opts.spread),
    }));
    const closed = rows.filter((r) => r.fixed.exitIndex !== null);
    setups.push({
      setup: name,
      month: windowOf(rows, entry, MONTH_SEC),
      year: windowOf(rows, entry, YEAR_SEC),
      active: rows.filter((r) => r.fixed.outcome === "open" && r.fixed.fillIndex === null).map((r) => r.signal),
      recent: closed.slice(-RECENT_PER_SETUP).reverse().map(({ signal, fixed, level }) => ({ signal, fixed, level })),
    });
  }
  return {
    report: {
      rr: opts.rr,
      bars: { count: entry.length, from: entry.time[0], to: entry.time[entry.length - 1] },
      setups,
    },
    ctx,
  };
}

/** Setups with a real one-year sample first, then the better average R; ties keep the requested order. */
export function rankSetups(setups: readonly SetupReport[]): SetupName[] {
  const avg = (s: SetupReport) => s.year.fixed.avgR ?? -Infinity;
  return setups
    .map((s, i) => ({ s, i }))
    .sort((a, b) => {
      const small = Number(a.s.year.fixed.lowSample) - Number(b.s.year.fixed.lowSample);
      if (small !== 0) return small;
      const byAvg = avg(b.s) - avg(a.s);
      if (byAvg !== 0 && !Number.isNaN(byAvg)) return byAvg;
      return a.i - b.i;
    })
    .map(({ s }) => s.setup);
}

/**
 * The last three waiting signals of each setup, nearest to price first. With
 * a zero ATR (a history without any price movement) the distances read 0.
 */
export function buildCandidates(report: Report, entry: Bars, atr: Float64Array): Candidate[] {
  const last = entry.length - 1;
  const a = atr[last];
  const price = entry.close[last];
  const perAtr = (x: number) => (a > 0 ? x / a : 0);
  const list: Omit<Candidate, "id">[] = [];
  for (const setup of report.setups) {
    for (const signal of setup.active.slice(-CANDIDATES_PER_SETUP)) {
      list.push({
        signal,
        ageBars: last - signal.index,
        distanceAtr: perAtr(Math.abs(price - signal.entry)),
        riskAtr: perAtr(Math.abs(signal.entry - signal.stop)),
        fixedTarget: fixedTarget(signal, report.rr),
        zoneFromTime: entry.time[signal.zone.fromIndex],
      });
    }
  }
  return list
    .map((c, i) => ({ c, i }))
    .sort((x, y) => x.c.distanceAtr - y.c.distanceAtr || x.i - y.i)
    .map(({ c }, i) => ({ id: `C${i + 1}`, ...c }));
}

export function trendLabel(bars: Bars, trend?: Int8Array): TrendLabel {
  if (bars.length < 10) return "unclear";
  const t = (trend ?? marketStructure(bars, findSwings(bars)).trend)[bars.length - 1];
  return t === 1 ? "up" : t === -1 ? "down" : "unclear";
}

interface RawLevel {
  price: number;
  label: string;
}

function swingLevels(bars: Bars, name: string, price: number, out: RawLevel[]): void {
  if (bars.length < LEVEL_MIN_BARS) return;
  const last = bars.length - 1;
  const live = findSwings(bars).filter((s) => s.confirmedAt <= last && s.sweptAt === Infinity);
  const highs = live.filter((s) => s.kind === "high" && s.price > price).sort((a, b) => a.price - b.price);
  const lows = live.filter((s) => s.kind === "low" && s.price < price).sort((a, b) => b.price - a.price);
  for (const s of highs.slice(0, LEVELS_PER_SIDE)) out.push({ price: s.price, label: `${name} swing high` });
  for (const s of lows.slice(0, LEVELS_PER_SIDE)) out.push({ price: s.price, label: `${name} swing low` });
}

function previousPeriod(bars: Bars, period: (t: number) => number, name: string, out: RawLevel[]): void {
  const n = bars.length;
  if (n === 0) return;
  const current = period(bars.time[n - 1]);
  // Bars are in time order, so the previous period is the first one met walking back.
  let i = n - 1;
  while (i >= 0 && period(bars.time[i]) >= current) i--;
  if (i < 0) return;
  const prev = period(bars.time[i]);
  let hi = -Infinity;
  let lo = Infinity;
  for (; i >= 0 && period(bars.time[i]) === prev; i--) {
    hi = Math.max(hi, bars.high[i]);
    lo = Math.min(lo, bars.low[i]);
  }
  out.push({ price: hi, label: `Previous ${name} high` }, { price: lo, label: `Previous ${name} low` });
}

const dayNumber = (t: number) => Math.floor(t / DAY_SEC);
// Day 0 of the clock was a Thursday: shifting by three makes weeks start on Monday.
const weekNumber = (t: number) => Math.floor((t / DAY_SEC + 3) / 7);

export function keyLevels(entry: Bars, htf: Bars, bias: Bars, atr: Float64Array): KeyLevel[] {
  const last = entry.length - 1;
  const price = entry.close[last];
  const merge = LEVEL_MERGE_ATR * atr[last];
  const raw: RawLevel[] = [];
  swingLevels(bias, "Bias", price, raw);
  swingLevels(htf, "HTF", price, raw);
  swingLevels(entry, "Entry", price, raw);
  previousPeriod(entry, dayNumber, "day", raw);
  previousPeriod(entry, weekNumber, "week", raw);

  const ordered = raw.map((l, i) => ({ l, i })).sort((a, b) => b.l.price - a.l.price || a.i - b.i);
  const clusters: { price: number; labels: string[] }[] = [];
  for (const { l } of ordered) {
    const home = clusters.find((c) => Math.abs(c.price - l.price) <= merge);
    if (home) {
      if (!home.labels.includes(l.label)) home.labels.push(l.label);
    } else {
      clusters.push({ price: l.price, labels: [l.label] });
    }
  }
  return clusters.map((c, i) => ({ id: `L${i + 1}`, price: c.price, label: c.labels.join(" · ") }));
}

// ---------------------------------------------------------------------------
// The request

function packedOrEmpty(x: unknown, what: string): Float64Array {
  if (x === undefined || x === null) return new Float64Array(0);
  if (x instanceof Float64Array) return x;
  if (x instanceof ArrayBuffer) return new Float64Array(x);
  throw new Error(`The ${what} bars must be a packed array of numbers.`);
}

function numberOr(x: unknown, fallback: number, what: string): number {
  if (x === undefined || x === null) return fallback;
  if (typeof x !== "number" || !Number.isFinite(x)) throw new Error(`The ${what} must be a finite number.`);
  return x;
}

export function runScan(input: ScanInput): ScanResult {
  if (!input || typeof input !== "object") throw new Error("The scan request carries no input.");
  const entry = unpackBars(packedOrEmpty(input.entry, "entry"));
  const htf = unpackBars(packedOrEmpty(input.htf, "higher-timeframe"));
  const bias = unpackBars(packedOrEmpty(input.bias, "bias"));
  if (entry.length < MIN_ENTRY_BARS) throw new Error(NOT_ENOUGH_BARS);
  const setups = input.setups ?? SETUP_NAMES;
  if (!Array.isArray(setups)) throw new Error("The setups to scan must be a list of names.");
  const rr = numberOr(input.rr, DEFAULT_RR, "reward-to-risk multiple");
  if (!(rr > 0)) throw new Error("The reward-to-risk multiple must be above 0.");

  const { report, ctx } = backtestReport(entry, htf, {
    setups,
    rr,
    spread: numberOr(input.spread, 0, "spread"),
    serverOffsetSec: numberOr(input.serverOffsetSec, 0, "server offset"),
  });
  const atr = ctx.atr;
  const last = entry.length - 1;
  return {
    report,
    ranked: rankSetups(report.setups),
    candidates: buildCandidates(report, entry, atr),
    levels: keyLevels(entry, htf, bias, atr),
    context: {
      price: entry.close[last],
      atr: atr[last],
      lastTime: entry.time[last],
      trend: {
        entry: trendLabel(entry, ctx.structure.trend),
        htf: trendLabel(htf),
        bias: trendLabel(bias),
      },
    },
  };
}
