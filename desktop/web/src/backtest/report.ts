// The figures of a backtest session's report, from its starting balance and
// its closed trades.
import { cents, roundTo, type BtTrade } from "./account";

export interface BacktestReport {
  trades: number;
  wins: number;
  losses: number;
  /** A share, 0 to 1. */
  winRate: number;
  net: number;
  grossProfit: number;
  grossLoss: number;
  /** Null when there is no loss. */
  profitFactor: number | null;
  avgWin: number;
  avgLoss: number;
  avgR: number | null;
  rTrades: number;
  expectancy: number;
  maxDrawdown: number;
  /** Percent of the peak the largest fall came from. */
  maxDrawdownPct: number;
  returnPct: number;
  largestWin: number;
  largestLoss: number;
  maxConsecutiveLosses: number;
  commission: number;
  curve: { time: number; balance: number }[];
}

/** Closed trades in the order they closed (then by id). */
export function byExit(trades: readonly BtTrade[]): BtTrade[] {
  return [...trades].sort((a, b) => a.exitTime - b.exitTime || a.id - b.id);
}

/** The history table's order: newest exit first, and for equal exits the higher id first. */
export function newestExitFirst(trades: readonly BtTrade[]): BtTrade[] {
  return [...trades].sort((a, b) => b.exitTime - a.exitTime || b.id - a.id);
}

export function backtestReport(startBalance: number, startTime: number, list: readonly BtTrade[]): BacktestReport {
  const trades = byExit(list);
  let wins = 0;
  let losses = 0;
  let grossProfit = 0;
  let grossLoss = 0;
  let rSum = 0;
  let rTrades = 0;
  let largestWin = 0;
  let largestLoss = 0;
  let streak = 0;
  let maxStreak = 0;
  let commission = 0;
  let balance = startBalance;
  let peak = startBalance;
  let maxDrawdown = 0;
  let maxDrawdownPct = 0;
  const curve = [{ time: startTime, balance: startBalance }];
  for (const t of trades) {
    if (t.net > 0) {
      wins += 1;
      grossProfit += t.net;
      largestWin = Math.max(largestWin, t.net);
      streak = 0;
    } else if (t.net < 0) {
      losses += 1;
      grossLoss -= t.net;
      largestLoss = Math.min(largestLoss, t.net);
      streak += 1;
      maxStreak = Math.max(maxStreak, streak);
    }
    if (t.r !== null && Number.isFinite(t.r)) {
      rSum += t.r;
      rTrades += 1;
    }
    commission += t.commission;
    balance = cents(balance + t.net);
    curve.push({ time: t.exitTime, balance });
    peak = Math.max(peak, balance);
    const fall = cents(peak - balance);
    if (fall > maxDrawdown) {
      maxDrawdown = fall;
      maxDrawdownPct = peak > 0 ? (fall / peak) * 100 : 0;
    }
  }
  const n = trades.length;
  grossProfit = cents(grossProfit);
  grossLoss = cents(grossLoss);
  const net = cents(grossProfit - grossLoss);
  return {
    trades: n,
    wins,
    losses,
    winRate: n > 0 ? wins / n : 0,
    net,
    grossProfit,
    grossLoss,
    profitFactor: grossLoss > 0 ? grossProfit / grossLoss : null,
    avgWin: wins > 0 ? cents(grossProfit / wins) : 0,
    avgLoss: losses > 0 ? -cents(grossLoss / losses) : 0,
    avgR: rTrades > 0 ? roundTo(rSum / rTrades, 2) : null,
    rTrades,
    expectancy: n > 0 ? cents(net / n) : 0,
    maxDrawdown,
    maxDrawdownPct,
    returnPct: startBalance > 0 ? (net / startBalance) * 100 : 0,
    largestWin,
    largestLoss,
    maxConsecutiveLosses: maxStreak,
    commission: cents(commission),
    curve,
  };
}

/** "∞" with profit and no loss, "—" with neither, else two decimals. */
export function profitFactorText(r: Pick<BacktestReport, "profitFactor" | "grossProfit">): string {
  if (r.profitFactor === null) return r.grossProfit > 0 ? "∞" : "—";
  return r.profitFactor.toFixed(2);
}

/** "+1.25%" / "-0.40%". */
export function signedPct(x: number): string {
  return `${x >= 0 ? "+" : "-"}${Math.abs(x).toFixed(2)}%`;
}
