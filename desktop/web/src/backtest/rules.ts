// A backtest session's own copy of the Risk Guard and discipline rules, and
// the warnings they raise: in a backtest the rules only warn.
import type { BridgeCommand, DisciplineRules, RiskRules, Side, StopLossMode } from "../contract/types";
import { isRecord } from "../contract/storage";
import { cents, equityOf, openProfit, openingPrice, profitOf, roundTo, roundVolume, type BacktestAccount } from "./account";
import { byExit } from "./report";

export const RULES_KEY = "tj.backtest.rules";

export interface SessionRules {
  risk: RiskRules;
  discipline: DisciplineRules;
}

type NumberRule = { def: number; lo: number; hi: number; whole?: boolean };
type Rule = NumberRule | { def: boolean } | { def: StopLossMode; one: readonly StopLossMode[] };

const RISK: Record<keyof RiskRules, Rule> = {
  dailyLossLimitUsd: { def: 300, lo: 0, hi: 1e9 },
  maxLossLimitUsd: { def: 800, lo: 0, hi: 1e9 },
  maxRiskPerTradePct: { def: 2, lo: 0, hi: 100 },
  autoFlattenOnBreach: { def: false },
  newsFilterEnabled: { def: false },
  newsBufferMinutes: { def: 15, lo: 0, hi: 1440 },
  requireStopLoss: { def: true },
  maxOpenRiskPct: { def: 0, lo: 0, hi: 100 },
  lossStreakLimit: { def: 0, lo: 0, hi: 20, whole: true },
  lossStreakPauseMinutes: { def: 60, lo: 1, hi: 1440 },
  blockAveragingDown: { def: false },
};

const DISCIPLINE: Record<keyof DisciplineRules, Rule> = {
  stopLossMode: { def: "free", one: ["free", "afterProgress", "fixed"] },
  breakevenAtR: { def: 1, lo: 0, hi: 100 },
  trailAfterPct: { def: 50, lo: 0, hi: 100 },
  noWideningStopLoss: { def: false },
  lockTakeProfit: { def: false },
  confirmManualClose: { def: false },
  maxTradesPerDay: { def: 0, lo: 0, hi: 1000, whole: true },
};

function normaliseGroup<T>(table: Record<string, Rule>, v: unknown): T {
  const src = isRecord(v) ? v : {};
  const out: Record<string, unknown> = {};
  for (const [key, rule] of Object.entries(table)) {
    const x = src[key];
    if ("one" in rule) out[key] = rule.one.includes(x as StopLossMode) ? x : rule.def;
    else if (typeof rule.def === "boolean") out[key] = typeof x === "boolean" ? x : rule.def;
    else {
      const r = rule as NumberRule;
      if (typeof x !== "number" || !Number.isFinite(x)) out[key] = r.def;
      else {
        const n = Math.min(r.hi, Math.max(r.lo, x));
        out[key] = r.whole ? Math.round(n) : n;
      }
    }
  }
  return out as T;
}

export function normaliseRules(v: unknown): SessionRules {
  const src = isRecord(v) ? v : {};
  return { risk: normaliseGroup<RiskRules>(RISK, src.risk), discipline: normaliseGroup<DisciplineRules>(DISCIPLINE, src.discipline) };
}

export type RulesPatch = { risk?: Partial<RiskRules>; discipline?: Partial<DisciplineRules> };

/** A change merges field by field into the current rules and is normalised again. */
export function mergeRules(current: SessionRules, patch: RulesPatch): SessionRules {
  return normaliseRules({
    risk: { ...current.risk, ...(isRecord(patch.risk) ? patch.risk : {}) },
    discipline: { ...current.discipline, ...(isRecord(patch.discipline) ? patch.discipline : {}) },
  });
}

/** At most two decimals: 2.5 → "2.5", 3 → "3". */
const upTo2 = (x: number) => String(roundTo(x, 2));
const DAY = 86_400;
const dayOf = (sec: number) => Math.floor(sec / DAY);

/** The loss to a stop from an entry (0 when there is no stop or it stands on the profit side). */
function lossAt(a: BacktestAccount, side: Side, volume: number, entry: number, sl: number | null): number {
  if (sl === null) return 0;
  return Math.max(0, -profitOf(a.spec, side, volume, entry, sl));
}

const positive = (v: unknown) => (typeof v === "number" && v > 0 ? v : null);

/** The warnings of an order against the session's rules, in their fixed order. */
export function orderWarnings(a: BacktestAccount, rules: SessionRules, startBalance: number, cmd: BridgeCommand): string[] {
  const { risk, discipline } = rules;
  const out: string[] = [];
  const side: Side = cmd.side === "SELL" ? "SELL" : "BUY";
  const sl = positive(cmd.sl);
  const volume = roundVolume(a.spec, typeof cmd.volume === "number" ? cmd.volume : 0);
  const entry = cmd.action === "MARKET" ? openingPrice(a, side) : typeof cmd.price === "number" ? cmd.price : 0;
  const equity = equityOf(a);
  const today = dayOf(a.time);

  if (risk.requireStopLoss && sl === null) out.push("Risk Guard: no stop-loss (your rules need one).");
  const orderRisk = lossAt(a, side, volume, entry, sl);
  if (risk.maxRiskPerTradePct > 0 && equity > 0 && orderRisk > 0) {
    const pct = roundTo((orderRisk / equity) * 100, 2);
    if (pct > risk.maxRiskPerTradePct) out.push(`Risk Guard: risks ${upTo2(pct)}% of equity, above your ${upTo2(risk.maxRiskPerTradePct)}% per trade.`);
  }
  if (risk.maxOpenRiskPct > 0 && equity > 0) {
    let open = orderRisk;
    for (const p of a.positions) open += lossAt(a, p.side, p.volume, p.entryPrice, p.sl);
    for (const o of a.orders) open += lossAt(a, o.side, o.volume, o.price, o.sl);
    // Compared as shown: price differences carry binary noise, so a risk of
    // exactly the limit would otherwise read "2%, above your 2% limit".
    const pct = roundTo((open / equity) * 100, 2);
    if (pct > risk.maxOpenRiskPct) out.push(`Risk Guard: open risk would be ${upTo2(pct)}%, above your ${upTo2(risk.maxOpenRiskPct)}% limit.`);
  }
  if (risk.dailyLossLimitUsd > 0) {
    let day = 0;
    for (const t of a.trades) if (dayOf(t.exitTime) === today) day += t.net;
    for (const p of a.positions) day += openProfit(a, p);
    // In cents, like the amounts: nets that add up to exactly the limit reach it.
    day = cents(day);
    if (day <= -risk.dailyLossLimitUsd) {
      out.push(`Risk Guard: today's loss $${Math.abs(day).toFixed(2)} has reached your $${risk.dailyLossLimitUsd.toFixed(2)} daily limit.`);
    }
  }
  if (risk.maxLossLimitUsd > 0) {
    const down = cents(startBalance - equity);
    if (down >= risk.maxLossLimitUsd) out.push(`Risk Guard: down $${upTo2(down)}, past your $${upTo2(risk.maxLossLimitUsd)} max loss.`);
  }
  if (risk.lossStreakLimit > 0) {
    const closed = byExit(a.trades);
    let n = 0;
    for (let i = closed.length - 1; i >= 0 && closed[i].net < 0; i--) n += 1;
    if (n >= risk.lossStreakLimit && a.time < closed[closed.length - 1].exitTime + risk.lossStreakPauseMinutes * 60) {
      out.push(`Risk Guard: ${n} losses in a row; your rules pause trading for ${upTo2(risk.lossStreakPauseMinutes)} min.`);
    }
  }
  if (risk.blockAveragingDown && a.positions.some((p) => p.side === side && openProfit(a, p) < 0)) {
    out.push("Risk Guard: adds to a losing position (averaging down).");
  }
  if (discipline.maxTradesPerDay > 0) {
    const ids = new Set<number>();
    for (const t of a.trades) if (dayOf(t.entryTime) === today) ids.add(t.positionId ?? t.id);
    for (const p of a.positions) if (dayOf(p.entryTime) === today) ids.add(p.id);
    for (const o of a.orders) if (dayOf(o.placedAt) === today) ids.add(o.id);
    if (ids.size >= discipline.maxTradesPerDay) out.push(`Discipline: already ${ids.size} trades today, your limit is ${discipline.maxTradesPerDay}.`);
  }
  return out;
}

/** The warnings of a position's new stops. */
export function modifyWarnings(a: BacktestAccount, rules: SessionRules, cmd: BridgeCommand): string[] {
  const p = a.positions.find((x) => x.id === cmd.ticket);
  if (!p) return [];
  const sl = positive(cmd.sl);
  const tp = positive(cmd.tp);
  const out: string[] = [];
  if (rules.discipline.noWideningStopLoss && p.sl !== null) {
    if (sl === null || (p.side === "BUY" ? sl < p.sl : sl > p.sl)) out.push("Discipline: widens the stop-loss.");
  }
  if (rules.discipline.lockTakeProfit && p.tp !== null && tp !== p.tp) out.push("Discipline: changes a locked take-profit.");
  return out;
}

/** The ticket's compact form: "1 rule warning" / "{} rule warnings". */
export function warningCount(n: number): string {
  return n === 1 ? "1 rule warning" : `${n} rule warnings`;
}

export function warningTitle(list: readonly string[]): string {
  return `${list.join("\n")}\n\nBacktest mode only warns: the trade went through. Click to dismiss.`;
}
