// The order ticket's arithmetic: precision, restrictions, default distances,
// lot sizing by risk, money at a price and the checks before a send. Kept
// free of the page so that every rule can be tested with plain numbers.
import type { Bar, Side, SymbolInfo, Tick } from "../contract/types";

export type OrderAction = "MARKET" | "LIMIT" | "STOP";
export type SizingMode = "LOTS" | "RISK_PCT" | "RISK_USD";

export interface Precision {
  digits: number;
  point: number;
}

/** Digits and point of a symbol: its own, else 2 for gold and 5 for the rest. */
const tenToMinus = (digits: number) => Number(`1e-${Math.max(0, Math.trunc(digits))}`);

export function precisionOf(symbol: string, info?: Pick<SymbolInfo, "digits" | "point"> | null): Precision {
  if (info && Number.isFinite(info.digits)) {
    const point = info.point > 0 ? info.point : tenToMinus(info.digits);
    return { digits: info.digits, point };
  }
  const digits = symbol === "XAUUSD" ? 2 : 5;
  return { digits, point: tenToMinus(digits) };
}

/** One pip: ten points (0.0001 when the point is not positive). */
export function pipOf(p: Precision): number {
  return p.point > 0 ? p.point * 10 : 0.0001;
}

export function roundTo(price: number, digits: number): number {
  if (!Number.isFinite(price)) return 0;
  const f = Math.pow(10, digits);
  return Math.round(price * f) / f;
}

export function sidePrice(tick: Tick | undefined | null, side: Side): number {
  if (!tick) return 0;
  return side === "BUY" ? tick.ask : tick.bid;
}

/** The broker's restriction on one side, or null when the side may trade. */
export function restriction(info: SymbolInfo | undefined | null, side: Side): string | null {
  if (!info) return null;
  switch (info.tradeMode) {
    case "DISABLED":
      return "Trading is disabled for this symbol by the broker";
    case "CLOSE_ONLY":
      return "Close-only: the broker allows closing positions but no new orders";
    case "LONG_ONLY":
      if (side === "SELL") return "The broker allows only buy orders on this symbol";
      break;
    case "SHORT_ONLY":
      if (side === "BUY") return "The broker allows only sell orders on this symbol";
      break;
  }
  if (info.sessionOpen === false) return "Market closed";
  return null;
}

/** The ticket's one notice for both sides, or null. */
export function restrictionNotice(sell: string | null, buy: string | null): string | null {
  if (sell === buy) return sell;
  return [sell ? `Sell: ${sell}` : null, buy ? `Buy: ${buy}` : null].filter(Boolean).join(" · ");
}

/** Average true range of the last 14 bars (fewer when there are fewer; 0 below two bars). */
export function seedAtr(bars: readonly Bar[], period = 14): number {
  if (bars.length < 2) return 0;
  const from = Math.max(1, bars.length - period);
  let sum = 0;
  let n = 0;
  for (let i = from; i < bars.length; i++) {
    const b = bars[i];
    const pc = bars[i - 1].close;
    sum += Math.max(b.high - b.low, Math.abs(b.high - pc), Math.abs(b.low - pc));
    n++;
  }
  return n ? sum / n : 0;
}

/** How far default stops and pending entries lie: the ATR, or 10 pips without one, never under a pip. */
export function seedDistance(bars: readonly Bar[], p: Precision): number {
  const pip = pipOf(p);
  const atr = seedAtr(bars);
  const d = atr > 0 ? atr : 10 * pip;
  return Math.max(d, pip);
}

export function defaultPendingEntry(side: Side, action: OrderAction, tick: Tick, d: number, digits: number): number {
  const price = sidePrice(tick, side);
  const below = (side === "BUY" && action === "LIMIT") || (side === "SELL" && action === "STOP");
  return roundTo(below ? price - d : price + d, digits);
}

/**
 * Default stops at distance `d` from the reference price `ref` (the side's
 * price for a market order, else the entry). A position closes on the other
 * side of the spread (a buy at the bid, a sell at the ask), so a stop-loss `d`
 * from the reference lies inside the spread, or on it once rounded, when the
 * spread is as wide as `d`: it would be hit at once, and a server refuses it.
 * Then the stop-loss is measured from the closing price instead, rounded away
 * from it. `spread` is ask − bid; 0 treats both sides as one price.
 */
export function defaultStops(side: Side, ref: number, d: number, digits: number, spread = 0): { sl: number; tp: number } {
  const f = Math.pow(10, digits);
  const gap = spread > 0 ? spread : 0;
  if (side === "BUY") {
    const closes = ref - gap;
    const sl = roundTo(ref - d, digits);
    return { sl: sl < closes - 0.5 / f ? sl : Math.floor((closes - d) * f + 1e-6) / f, tp: roundTo(ref + 2 * d, digits) };
  }
  const closes = ref + gap;
  const sl = roundTo(ref + d, digits);
  return { sl: sl > closes + 0.5 / f ? sl : Math.ceil((closes + d) * f - 1e-6) / f, tp: roundTo(ref - 2 * d, digits) };
}

/** The spread of a tick as a price distance. */
export function spreadOf(tick: Tick | undefined | null): number {
  return tick ? Math.max(0, tick.ask - tick.bid) : 0;
}

/** Loss of one lot at the stop; 0 when anything needed is not positive. */
export function lossPerLot(amount: number, entry: number, stop: number, tickSize: number, tickValue: number): number {
  if (!(amount > 0 && entry > 0 && stop > 0 && tickSize > 0 && tickValue > 0)) return 0;
  return (Math.abs(entry - stop) / tickSize) * tickValue;
}

function stepDecimals(step: number): number {
  const s = String(step);
  if (s.includes("e-")) return Number(s.split("e-")[1]);
  const dot = s.indexOf(".");
  return dot < 0 ? 0 : s.length - dot - 1;
}

/** Lots within the symbol's bounds, rounded down to whole steps; 0 when none can be traded. */
export function normalizeLots(raw: number, info: Pick<SymbolInfo, "volumeMin" | "volumeMax" | "volumeStep">): number {
  const { volumeMin, volumeMax, volumeStep } = info;
  if (!Number.isFinite(raw) || raw < volumeMin || !(volumeStep > 0)) return 0;
  const capped = volumeMax > 0 ? Math.min(raw, volumeMax) : raw;
  const steps = Math.floor(capped / volumeStep + 1e-12);
  const lots = Number((steps * volumeStep).toFixed(stepDecimals(volumeStep)));
  return lots < volumeMin ? 0 : lots;
}

export interface VolumeInput {
  oneClick: boolean;
  mode: SizingMode;
  volumeText: string;
  riskText: string;
  action: OrderAction;
  side: Side;
  entry: number;
  sl: number;
  equity: number;
  tick: Tick | undefined | null;
  info: SymbolInfo | undefined | null;
}

export function parsePositive(text: string): number {
  const n = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(n) && n > 0 ? n : 0;
}

/** The ticket's volume: the typed lots, or the lots that risk the chosen amount at the stop. */
export function computeVolume(v: VolumeInput): number {
  if (v.oneClick || v.mode === "LOTS") return parsePositive(v.volumeText);
  const value = parsePositive(v.riskText);
  const amount = v.mode === "RISK_PCT" ? (v.equity * value) / 100 : value;
  const entry = v.action === "MARKET" ? sidePrice(v.tick, v.side) : v.entry;
  if (!v.info || !(v.sl > 0) || !(entry > 0)) return 0;
  const loss = lossPerLot(amount, entry, v.sl, v.info.tickSize, v.info.tickValue);
  if (!(loss > 0)) return 0;
  return normalizeLots(amount / loss, v.info);
}

/** Money made (or lost) at `price`, rounded to cents. */
export function moneyAt(side: Side, entry: number, price: number, volume: number, tickSize: number, tickValue: number): number {
  if (!(volume > 0 && tickSize > 0 && tickValue > 0)) return 0;
  const ticks = side === "BUY" ? (price - entry) / tickSize : (entry - price) / tickSize;
  return Math.round(ticks * tickValue * volume * 100) / 100;
}

/** "+$12.00 (0.12%)" with the share of equity when there is one. */
export function moneyText(money: number, equity: number): string {
  const m = `${money < 0 ? "-" : "+"}$${Math.abs(money).toFixed(2)}`;
  return equity > 0 ? `${m} (${((money / equity) * 100).toFixed(2)}%)` : m;
}

/** "Reward : risk 2.00 : 1" when the stop loses money; null otherwise. */
export function rewardRiskText(tpMoney: number | null, slMoney: number | null): string | null {
  if (tpMoney === null || slMoney === null || !(slMoney < 0)) return null;
  return `Reward : risk ${(tpMoney / Math.abs(slMoney)).toFixed(2)} : 1`;
}

export interface CheckInput {
  side: Side;
  action: OrderAction;
  entry: number;
  sl: number;
  tp: number;
  volume: number;
  mode: SizingMode;
  tick: Tick | undefined | null;
  restriction: string | null;
}

/** The first reason a staged order may not be sent, or null. */
export function preSendCheck(c: CheckInput): string | null {
  if (c.restriction) return c.restriction;
  const price = sidePrice(c.tick, c.side);
  const quote = c.side === "BUY" ? "ask" : "bid";
  if (c.action !== "MARKET") {
    if (!(c.entry > 0)) return "Set an entry price for the pending order";
    if (price > 0) {
      const below = (c.side === "BUY" && c.action === "LIMIT") || (c.side === "SELL" && c.action === "STOP");
      if (below && !(c.entry < price)) return `${c.side} ${c.action} entry must be below the current ${quote}`;
      if (!below && !(c.entry > price)) return `${c.side} ${c.action} entry must be above the current ${quote}`;
    }
  }
  const ref = c.action === "MARKET" ? price : c.entry;
  if (ref > 0) {
    const what = c.action === "MARKET" ? "market price" : "entry";
    const buy = c.side === "BUY";
    // A market order's position closes at the other side's price (a buy at the
    // bid): a stop-loss between the two would be hit as soon as it fills.
    const closes = c.action === "MARKET" && c.tick ? (buy ? c.tick.bid : c.tick.ask) : ref;
    if (c.sl > 0 && (buy ? c.sl >= closes : c.sl <= closes)) return `Stop-loss must be ${buy ? "below" : "above"} the ${what}`;
    if (c.tp > 0 && (buy ? c.tp <= ref : c.tp >= ref)) return `Take-profit must be ${buy ? "above" : "below"} the ${what}`;
  }
  if (!(c.volume > 0)) return c.mode === "LOTS" ? "Enter a volume greater than 0." : "Set a stop-loss to size the trade by risk.";
  return null;
}

export const STOP_RULE_HINT = ". To trade without SL, turn off “Require stop-loss” in Risk Guard Rules, or use the Regular form.";

/**
 * A send failure, with the way out when the rules require a stop-loss. Other
 * refusals that name a stop-loss (the open-risk cap, another position without
 * one) are not lifted by that switch, so they get no hint.
 */
export function sendFailureText(text: string): string {
  const t = text.toLowerCase();
  return t.includes("requir") && /stop[- ]loss/.test(t) ? text + STOP_RULE_HINT : text;
}

/** The order type a position drawing's entry asks for, from where the market is. */
export function draftAction(side: Side, entry: number, tick: Tick | undefined | null, point: number): OrderAction {
  if (!tick) return "MARKET";
  const pt = point > 0 ? point : 0.01;
  const price = sidePrice(tick, side);
  if (Math.abs(entry - price) <= 5 * pt + 1e-12) return "MARKET";
  if (side === "BUY") return entry < tick.ask ? "LIMIT" : "STOP";
  return entry > tick.bid ? "LIMIT" : "STOP";
}

/** The pending orders the chart's menu offers at a price (none between bid and ask). */
export function menuOrders(price: number, tick: Tick | undefined | null): { side: Side; action: OrderAction }[] {
  if (!tick) return [];
  if (price < tick.bid) return [
    { side: "BUY", action: "LIMIT" },
    { side: "SELL", action: "STOP" },
  ];
  if (price > tick.ask) return [
    { side: "SELL", action: "LIMIT" },
    { side: "BUY", action: "STOP" },
  ];
  return [];
}

/** Accepts digits with at most one decimal point (a comma counts as the point). */
export function cleanPriceText(text: string): string | null {
  const t = text.replace(/,/g, ".");
  return /^\d*\.?\d*$/.test(t) ? t : null;
}

/** One step of a price field: a pip (ten with Shift), from the current price when empty, never below a pip. */
export function stepPrice(current: number, dir: 1 | -1, big: boolean, fallback: number, p: Precision): number {
  const pip = pipOf(p);
  const from = current > 0 ? current : fallback;
  return roundTo(Math.max(pip, from + dir * (big ? 10 : 1) * pip), p.digits);
}

/** Moves set stops by as much as the reference moved, so their distances stay. */
export function shiftStops(sl: number, tp: number, from: number, to: number, digits: number): { sl: number; tp: number } {
  const d = to - from;
  return { sl: sl > 0 ? roundTo(sl + d, digits) : 0, tp: tp > 0 ? roundTo(tp + d, digits) : 0 };
}
