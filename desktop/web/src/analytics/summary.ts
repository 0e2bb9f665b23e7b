// The trade analytics summary: one definition of every figure, computed here
// for backtest sessions and by the cloud service for the live account.

export interface AnalyticsTrade {
  symbol: string;
  side: "BUY" | "SELL";
  /** Seconds, UTC. */
  open: number;
  close: number;
  r: number | null;
  net: number;
  balanceBefore: number | null;
}

export interface Bucket {
  key: string;
  trades: number;
  wins: number;
  losses: number;
  winRatePct: number;
  netPnl: number;
  grossProfit: number;
  grossLoss: number;
  profitFactor: number;
  averageWin: number;
  averageLoss: number;
  payoffRatio: number;
  avgR: number;
  rTrades: number;
  returnPct: number;
  returnTrades: number;
}

export interface CalendarDay {
  date: string;
  trades: number;
  wins: number;
  netPnl: number;
  returnPct: number;
  returnTrades: number;
}

export interface Frequency {
  activeDays: number;
  spanDays: number;
  tradesPerActiveDay: number;
  tradesPerDay: number;
  tradesPerWeek: number;
  tradesPerMonth: number;
  busiestHour: number;
  /** "Mon" to "Sun"; "" without trades. */
  busiestWeekday: string;
  averageHoldSeconds: number;
}

export interface OutcomeSide {
  count: number;
  bestUsd: number;
  bestPct: number;
  avgUsd: number;
  avgPct: number;
  pctTrades: number;
  avgHoldSeconds: number;
  maxStreak: number;
  avgStreak: number;
}

export interface Outcomes {
  winners: OutcomeSide;
  losers: OutcomeSide;
  breakevens: number;
  maxR: number;
  startBalance: number | null;
  endBalance: number | null;
}

export interface Breakdowns {
  timeZone: string;
  overall: Bucket;
  sessions: Bucket[];
  hours: Bucket[];
  weekdays: Bucket[];
  months: Bucket[];
  calendar: CalendarDay[];
  frequency: Frequency;
  sides: Bucket[];
  outcomes: Outcomes;
}

export interface AnalyticsSummary {
  tradeCount: number;
  netPnl: number;
  winRatePct: number;
  profitFactor: number;
  expectancy: number;
  maxDrawdownUsd: number;
  revengeTradeCount: number;
  pnlBySession: Record<string, number>;
  pnlBySymbol: Record<string, number>;
  pnlByWeekday: Record<string, number>;
  averageWin: number;
  averageLoss: number;
  averageHoldDuration: string;
  averageHoldSeconds: number;
  equityCurve: { time: number; cumulative: number }[];
  breakdowns?: Breakdowns;
  accounts?: { login: number; trades: number }[];
}

export const SESSION_KEYS = ["asia", "london", "overlap", "newyork", "offhours"] as const;
export type SessionKey = (typeof SESSION_KEYS)[number];
export const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"] as const;
export const REVENGE_WINDOW_SEC = 300;

/** Two decimals, half away from zero. */
export function r2(x: number): number {
  const scaled = Math.abs(x) * 100;
  return (Math.sign(x) * Math.round(scaled + scaled * 1e-12)) / 100 || 0;
}

// ---- time zones ----

/** Whether `Intl` takes the zone (some fixed zones the database lacks, such as "Etc/GMT+13", make it throw). */
export function zoneAccepted(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

function systemZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}

/**
 * The zone of the breakdowns for the chart settings' choice: "Local" is the
 * system's zone, "Server" the broker's offset as a fixed zone of whole hours
 * ("Etc/GMT" with the sign reversed), anything else as it is; a zone `Intl`
 * does not accept, or an offset it cannot name, gives UTC.
 */
export function breakdownZone(setting: string, brokerOffsetSec: number, local: string | undefined = systemZone()): string {
  let zone: string;
  if (setting === "Local") zone = local ?? "UTC";
  else if (setting === "Server") {
    const h = brokerOffsetSec / 3600;
    if (h === 0 || !Number.isInteger(h) || Math.abs(h) > 14) zone = "UTC";
    else zone = `Etc/GMT${h > 0 ? "-" : "+"}${Math.abs(h)}`;
  } else zone = setting;
  return zoneAccepted(zone) ? zone : "UTC";
}

interface Local {
  date: string;
  month: string;
  hour: number;
  weekday: string;
}

const partsCache = new Map<string, Intl.DateTimeFormat>();

function formatterOf(zone: string): Intl.DateTimeFormat {
  let f = partsCache.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", weekday: "short" });
    partsCache.set(zone, f);
  }
  return f;
}

/** The date, month, hour and weekday of a UTC second in a zone. */
export function localParts(sec: number, zone: string): Local {
  const p: Record<string, string> = {};
  for (const x of formatterOf(zone).formatToParts(new Date(sec * 1000))) p[x.type] = x.value;
  return { date: `${p.year}-${p.month}-${p.day}`, month: `${p.year}-${p.month}`, hour: Number(p.hour) % 24, weekday: p.weekday };
}

const hourIn = (sec: number, zone: string) => localParts(sec, zone).hour;

/** The trading session of a moment, by the local hours of London, New York and Tokyo. */
export function sessionOf(sec: number): SessionKey {
  const ldn = hourIn(sec, "Europe/London");
  const ny = hourIn(sec, "America/New_York");
  const london = ldn >= 8 && ldn <= 16;
  const newYork = ny >= 8 && ny <= 16;
  if (london && newYork) return "overlap";
  if (london) return "london";
  if (newYork) return "newyork";
  const tokyo = hourIn(sec, "Asia/Tokyo");
  return tokyo >= 9 && tokyo <= 17 ? "asia" : "offhours";
}

// ---- buckets ----

const returnOf = (t: AnalyticsTrade) => (t.balanceBefore !== null && t.balanceBefore > 0 ? (t.net / t.balanceBefore) * 100 : null);

class Acc {
  trades = 0;
  wins = 0;
  losses = 0;
  net = 0;
  gp = 0;
  gl = 0;
  rSum = 0;
  rTrades = 0;
  ret = 0;
  retTrades = 0;

  add(t: AnalyticsTrade) {
    this.trades += 1;
    this.net += t.net;
    if (t.net > 0) {
      this.wins += 1;
      this.gp += t.net;
    } else if (t.net < 0) {
      this.losses += 1;
      this.gl -= t.net;
    }
    if (t.r !== null && Number.isFinite(t.r)) {
      this.rSum += t.r;
      this.rTrades += 1;
    }
    const ret = returnOf(t);
    if (ret !== null) {
      this.ret += ret;
      this.retTrades += 1;
    }
  }

  bucket(key: string): Bucket {
    const averageWin = this.wins > 0 ? this.gp / this.wins : 0;
    const averageLoss = this.losses > 0 ? -this.gl / this.losses : 0;
    return {
      key,
      trades: this.trades,
      wins: this.wins,
      losses: this.losses,
      winRatePct: this.trades > 0 ? r2((this.wins / this.trades) * 100) : 0,
      netPnl: r2(this.net),
      grossProfit: r2(this.gp),
      grossLoss: r2(this.gl),
      profitFactor: this.gl > 0 ? r2(this.gp / this.gl) : 0,
      averageWin: r2(averageWin),
      averageLoss: r2(averageLoss),
      payoffRatio: this.wins > 0 && this.losses > 0 ? r2(averageWin / -averageLoss) : 0,
      avgR: this.rTrades > 0 ? r2(this.rSum / this.rTrades) : 0,
      rTrades: this.rTrades,
      returnPct: r2(this.ret),
      returnTrades: this.retTrades,
    };
  }
}

function group(keys: readonly string[]): Map<string, Acc> {
  return new Map(keys.map((k) => [k, new Acc()]));
}

function into(map: Map<string, Acc>, key: string, t: AnalyticsTrade) {
  let acc = map.get(key);
  if (!acc) map.set(key, (acc = new Acc()));
  acc.add(t);
}

const bucketsOf = (map: Map<string, Acc>, keys: Iterable<string> = map.keys()) => [...keys].map((k) => map.get(k)!.bucket(k));

function outcomeSide(list: AnalyticsTrade[], runs: number[], deepest: boolean): OutcomeSide {
  const pick = (xs: number[]) => (xs.length === 0 ? 0 : deepest ? Math.min(...xs) : Math.max(...xs));
  const pcts = list.map(returnOf).filter((x): x is number => x !== null);
  const mean = (xs: number[]) => (xs.length === 0 ? 0 : xs.reduce((s, x) => s + x, 0) / xs.length);
  return {
    count: list.length,
    bestUsd: r2(pick(list.map((t) => t.net))),
    bestPct: r2(pick(pcts)),
    avgUsd: r2(mean(list.map((t) => t.net))),
    avgPct: r2(mean(pcts)),
    pctTrades: pcts.length,
    avgHoldSeconds: Math.round(mean(list.map((t) => t.close - t.open))),
    maxStreak: runs.length > 0 ? Math.max(...runs) : 0,
    avgStreak: r2(mean(runs)),
  };
}

/** Runs of consecutive trades that `pass`, in close order; any other trade ends a run. */
function runsOf(sorted: AnalyticsTrade[], pass: (t: AnalyticsTrade) => boolean): number[] {
  const runs: number[] = [];
  let n = 0;
  for (const t of sorted) {
    if (pass(t)) n += 1;
    else if (n > 0) {
      runs.push(n);
      n = 0;
    }
  }
  if (n > 0) runs.push(n);
  return runs;
}

const dayNumber = (date: string) => Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10))) / 86_400_000;

export function holdText(seconds: number): string {
  return `${Math.floor(seconds / 3600)}h${Math.floor((seconds % 3600) / 60)}m0s`;
}

export function computeSummary(input: readonly AnalyticsTrade[], zone: string): AnalyticsSummary {
  const trades = [...input].sort((a, b) => a.close - b.close);
  const overall = new Acc();
  const sessions = group(SESSION_KEYS);
  const hours = group(Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0")));
  const weekdays = group(WEEKDAYS);
  const months = new Map<string, Acc>();
  const sides = group(["BUY", "SELL"]);
  const symbols = new Map<string, number>();
  const calendar = new Map<string, CalendarDay>();
  let hold = 0;
  let cumulative = 0;
  let peak = 0;
  let maxDrawdown = 0;
  let lastLossClose: number | null = null;
  let revenge = 0;
  const equityCurve: { time: number; cumulative: number }[] = [];

  for (const t of trades) {
    const opened = localParts(t.open, zone);
    const closed = localParts(t.close, zone);
    overall.add(t);
    into(sessions, sessionOf(t.open), t);
    into(hours, String(opened.hour).padStart(2, "0"), t);
    into(weekdays, opened.weekday, t);
    into(months, closed.month, t);
    into(sides, t.side, t);
    symbols.set(t.symbol, (symbols.get(t.symbol) ?? 0) + t.net);
    let day = calendar.get(closed.date);
    if (!day) calendar.set(closed.date, (day = { date: closed.date, trades: 0, wins: 0, netPnl: 0, returnPct: 0, returnTrades: 0 }));
    day.trades += 1;
    if (t.net > 0) day.wins += 1;
    day.netPnl += t.net;
    const ret = returnOf(t);
    if (ret !== null) {
      day.returnPct += ret;
      day.returnTrades += 1;
    }
    hold += t.close - t.open;

    cumulative += t.net;
    peak = Math.max(peak, cumulative);
    maxDrawdown = Math.max(maxDrawdown, peak - cumulative);
    equityCurve.push({ time: t.close, cumulative: r2(cumulative) });
    if (lastLossClose !== null && t.open > lastLossClose && t.open - lastLossClose <= REVENGE_WINDOW_SEC) revenge += 1;
    if (t.net < 0) lastLossClose = t.close;
    else if (t.net > 0) lastLossClose = null;
  }

  const n = trades.length;
  const all = overall.bucket("all");
  const averageHoldSeconds = n > 0 ? Math.round(hold / n) : 0;
  const sessionBuckets = bucketsOf(sessions);
  const hourBuckets = bucketsOf(hours);
  const weekdayBuckets = bucketsOf(weekdays);
  const days = [...calendar.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0)).map((d) => ({ ...d, netPnl: r2(d.netPnl), returnPct: r2(d.returnPct) }));
  const spanDays = days.length > 0 ? dayNumber(days[days.length - 1].date) - dayNumber(days[0].date) + 1 : 0;
  const busiest = (list: Bucket[]) => list.reduce<Bucket | null>((best, b) => (b.trades > (best?.trades ?? 0) ? b : best), null);
  const netOf = (list: Bucket[]) => Object.fromEntries(list.filter((b) => b.trades > 0).map((b) => [b.key, b.netPnl]));

  return {
    tradeCount: n,
    netPnl: all.netPnl,
    winRatePct: all.winRatePct,
    profitFactor: all.profitFactor,
    expectancy: n > 0 ? r2(overall.net / n) : 0,
    maxDrawdownUsd: r2(maxDrawdown),
    revengeTradeCount: revenge,
    pnlBySession: netOf(sessionBuckets),
    pnlBySymbol: Object.fromEntries([...symbols].map(([k, v]) => [k, r2(v)])),
    pnlByWeekday: netOf(weekdayBuckets),
    averageWin: all.averageWin,
    averageLoss: all.averageLoss,
    averageHoldDuration: holdText(averageHoldSeconds),
    averageHoldSeconds,
    equityCurve,
    breakdowns: {
      timeZone: zone,
      overall: all,
      sessions: sessionBuckets,
      hours: hourBuckets,
      weekdays: weekdayBuckets,
      months: bucketsOf(months, [...months.keys()].sort()),
      calendar: days,
      frequency: {
        activeDays: days.length,
        spanDays,
        tradesPerActiveDay: days.length > 0 ? r2(n / days.length) : 0,
        tradesPerDay: spanDays > 0 ? r2(n / spanDays) : 0,
        tradesPerWeek: n > 0 ? r2(n / Math.max(spanDays / 7, 1)) : 0,
        tradesPerMonth: n > 0 ? r2(n / Math.max(spanDays / (365.25 / 12), 1)) : 0,
        busiestHour: n > 0 ? Number(busiest(hourBuckets)!.key) : -1,
        busiestWeekday: n > 0 ? busiest(weekdayBuckets)!.key : "",
        averageHoldSeconds,
      },
      sides: bucketsOf(sides),
      outcomes: {
        winners: outcomeSide(
          trades.filter((t) => t.net > 0),
          runsOf(trades, (t) => t.net > 0),
          false,
        ),
        losers: outcomeSide(
          trades.filter((t) => t.net < 0),
          runsOf(trades, (t) => t.net < 0),
          true,
        ),
        breakevens: trades.filter((t) => t.net === 0).length,
        maxR: trades.reduce((m, t) => (t.r !== null && t.r > m ? t.r : m), trades.some((t) => t.r !== null) ? -Infinity : 0),
        startBalance: n > 0 ? trades[0].balanceBefore : null,
        endBalance: n > 0 && trades[n - 1].balanceBefore !== null ? r2(trades[n - 1].balanceBefore! + trades[n - 1].net) : null,
      },
    },
  };
}

/** A backtest session's closed trades as analytics trades: UTC times, and the balance before each in close order. */
export function backtestTrades(
  symbol: string,
  startBalance: number,
  brokerOffsetSec: number,
  trades: readonly { id: number; side: "BUY" | "SELL"; entryTime: number; exitTime: number; r: number | null; net: number }[],
): AnalyticsTrade[] {
  let balance = startBalance;
  return [...trades]
    .sort((a, b) => a.exitTime - b.exitTime || a.id - b.id)
    .map((t) => {
      const out: AnalyticsTrade = { symbol, side: t.side, open: t.entryTime - brokerOffsetSec, close: t.exitTime - brokerOffsetSec, r: t.r, net: t.net, balanceBefore: balance };
      balance = r2(balance + t.net);
      return out;
    });
}
