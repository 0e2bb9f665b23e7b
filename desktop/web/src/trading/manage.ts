// Managing open positions: grouping a scaled-in trade, partial closes,
// stop edits and booking a multiple of the first risk. Each action becomes one
// bridge command per position; these functions decide which and with what.
import type { PositionItem, Side } from "../contract/types";
import { roundTo } from "./sizing";

export interface ManageContext {
  digits: number;
  point: number;
  tickSize: number;
  tickValue: number;
  volumeMin: number;
  volumeStep: number;
  /** The price a side closes at (bid for a buy, ask for a sell); 0 when unknown. */
  closePrice(side: Side): number;
  /** The first stop-loss of a position; 0 when none is known. */
  initialSl(p: PositionItem): number;
}

export interface Group {
  key: string;
  symbol: string;
  side: Side;
  positions: PositionItem[];
}

/** Positions of one symbol and side, in the order first seen. */
export function groupPositions(list: readonly PositionItem[]): Group[] {
  const map = new Map<string, Group>();
  for (const p of list) {
    const key = `${p.symbol}:${p.side}`;
    let g = map.get(key);
    if (!g) map.set(key, (g = { key, symbol: p.symbol, side: p.side, positions: [] }));
    g.positions.push(p);
  }
  return [...map.values()];
}

export interface GroupSummary {
  volume: number;
  avgEntry: number;
  sl: number | "mixed";
  tp: number | "mixed";
  profit: number;
  swap: number;
}

const common = (values: number[]): number | "mixed" => (values.every((v) => v === values[0]) ? values[0] : "mixed");

export function summarize(g: Group, digits: number): GroupSummary {
  let volume = 0;
  let weighted = 0;
  let profit = 0;
  let swap = 0;
  for (const p of g.positions) {
    volume += p.volume;
    weighted += p.openPrice * p.volume;
    profit += p.profit;
    swap += p.swap;
  }
  return {
    volume: Number(volume.toFixed(8)),
    avgEntry: volume > 0 ? roundTo(weighted / volume, digits) : 0,
    sl: common(g.positions.map((p) => p.sl)),
    tp: common(g.positions.map((p) => p.tp)),
    profit: Math.round(profit * 100) / 100,
    swap: Math.round(swap * 100) / 100,
  };
}

/** Remembered expanded groups: the newest 200 keys. */
export function toggleExpanded(keys: readonly string[], key: string): string[] {
  const out = keys.filter((k) => k !== key);
  if (!keys.includes(key)) out.push(key);
  return out.slice(-200);
}

/** A volume rounded down to whole steps; null when nothing tradeable is left. */
export function normalizeFraction(volume: number, step: number, min: number): number | null {
  const s = step > 0 ? step : 0.01;
  const v = Number((Math.floor(volume / s + 1e-9) * s).toFixed(8));
  if (!(v > 0) || v < min) return null;
  return v;
}

export interface ClosePart {
  ticket: number;
  /** 0 closes the whole position. */
  volume: number;
}

/** The part of each position that closes a fraction of a group. */
export function closeFraction(positions: readonly PositionItem[], f: number, ctx: Pick<ManageContext, "volumeStep" | "volumeMin">): ClosePart[] {
  if (f >= 1) return positions.map((p) => ({ ticket: p.ticket, volume: 0 }));
  const out: ClosePart[] = [];
  for (const p of positions) {
    const part = normalizeFraction(p.volume * f, ctx.volumeStep, ctx.volumeMin);
    if (part === null || part >= p.volume) continue;
    if (p.volume - part < ctx.volumeMin - 1e-9) continue;
    out.push({ ticket: p.ticket, volume: part });
  }
  return out;
}

/** Checks a partial close of one position by lots: the part to close, or the refusal. */
export function partialClose(p: PositionItem, lots: number, ctx: Pick<ManageContext, "volumeStep" | "volumeMin">): { volume: number } | { error: string } {
  if (!(lots > 0)) return { error: "Enter the lots to close." };
  if (lots >= p.volume) return { volume: 0 };
  const step = ctx.volumeStep > 0 ? ctx.volumeStep : 0.01;
  const steps = lots / step;
  if (Math.abs(steps - Math.round(steps)) > 1e-6 || lots < ctx.volumeMin - 1e-9)
    return { error: `Lots must be at least ${ctx.volumeMin}, in steps of ${step}.` };
  if (p.volume - lots < ctx.volumeMin - 1e-9) return { error: `That would leave less than ${ctx.volumeMin} lots open. Close it all instead.` };
  return { volume: Number(lots.toFixed(8)) };
}

/** Why a position cannot close half (null when it can). */
export function halfCloseBlock(positions: readonly PositionItem[], ctx: Pick<ManageContext, "volumeStep" | "volumeMin">): string | null {
  if (positions.length === 1) {
    const p = positions[0];
    const half = normalizeFraction(p.volume * 0.5, ctx.volumeStep, ctx.volumeMin);
    if (half === null) return partialCloseErrorFor(p, ctx);
    const r = partialClose(p, half, ctx);
    return "error" in r ? r.error : null;
  }
  return closeFraction(positions, 0.5, ctx).length ? null : "These positions are too small to close half of";
}

function partialCloseErrorFor(p: PositionItem, ctx: Pick<ManageContext, "volumeStep" | "volumeMin">): string {
  const r = partialClose(p, p.volume * 0.5, ctx);
  return "error" in r ? r.error : "These positions are too small to close half of";
}

export const PRICE_INPUT_ERROR = "Enter prices as numbers, or leave a field empty for none.";

/** Reads a stop field: null for empty, NaN for text that is no price of 0 or more. */
export function readPriceField(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t.replace(",", "."));
  return Number.isFinite(n) && n >= 0 ? n : NaN;
}

/** Checks a new stop and target against the closing prices. */
export function checkStops(side: Side, sl: number, tp: number, ctx: Pick<ManageContext, "closePrice">): string | null {
  if (sl < 0 || tp < 0) return "Prices must be positive.";
  const bid = ctx.closePrice("BUY");
  const ask = ctx.closePrice("SELL");
  if (side === "BUY") {
    if (bid > 0 && sl > 0 && sl >= bid) return "A buy stop-loss must be below the bid.";
    if (bid > 0 && tp > 0 && tp <= bid) return "A buy take-profit must be above the bid.";
  } else {
    if (ask > 0 && sl > 0 && sl <= ask) return "A sell stop-loss must be above the ask.";
    if (ask > 0 && tp > 0 && tp >= ask) return "A sell take-profit must be below the ask.";
  }
  return null;
}

export interface StopEdit {
  ticket: number;
  sl: number;
  tp: number;
}

/**
 * The edits an SL/TP form asks for: an empty field means none, except in a
 * group whose value is mixed, where it keeps each position's own. Only
 * positions whose values change are returned.
 */
export function planStopEdits(
  positions: readonly PositionItem[],
  slText: string,
  tpText: string,
  ctx: Pick<ManageContext, "closePrice">,
): { edits: StopEdit[] } | { error: string } {
  const sl = readPriceField(slText);
  const tp = readPriceField(tpText);
  if (Number.isNaN(sl) || Number.isNaN(tp)) return { error: PRICE_INPUT_ERROR };
  const group = positions.length > 1;
  const slMixed = group && common(positions.map((p) => p.sl)) === "mixed";
  const tpMixed = group && common(positions.map((p) => p.tp)) === "mixed";
  const edits: StopEdit[] = [];
  for (const p of positions) {
    const nsl = sl === null ? (slMixed ? p.sl : 0) : sl;
    const ntp = tp === null ? (tpMixed ? p.tp : 0) : tp;
    const err = checkStops(p.side, nsl, ntp, ctx);
    if (err) return { error: group ? `#${p.ticket}: ${err}` : err };
    if (nsl !== p.sl || ntp !== p.tp) edits.push({ ticket: p.ticket, sl: nsl, tp: ntp });
  }
  return { edits };
}

/** Money at a price for all the positions, from the entry of each. */
export function groupMoneyAt(positions: readonly PositionItem[], price: number, ctx: Pick<ManageContext, "tickSize" | "tickValue">): number {
  if (!(ctx.tickSize > 0)) return 0;
  let m = 0;
  for (const p of positions) m += ((price - p.openPrice) * (p.side === "BUY" ? 1 : -1) * ctx.tickValue * p.volume) / ctx.tickSize;
  return m;
}

/** "+$12.00" or "−$3.50" (a true minus sign). */
export function signedMoney(m: number): string {
  return `${m < 0 ? "−" : "+"}$${Math.abs(m).toFixed(2)}`;
}

export const BOOK_R_MAX = 50;
export const NO_FIRST_SL = "Set a stop loss first: 1R is the distance from the entry to the first SL.";

/** 1R of a position, or 0 when its first stop is not known. */
export function oneR(p: PositionItem, ctx: Pick<ManageContext, "initialSl">): number {
  const first = ctx.initialSl(p);
  if (!(first > 0)) return 0;
  return Math.abs(p.openPrice - first);
}

/** The stop that locks in k R, or the refusal. */
export function bookRStop(p: PositionItem, k: number, ctx: Pick<ManageContext, "initialSl" | "digits" | "closePrice">): { sl: number } | { error: string } {
  const r = oneR(p, ctx);
  if (!(r > 0)) return { error: NO_FIRST_SL };
  if (!(k > 0) || k > BOOK_R_MAX || !Number.isFinite(k)) return { error: `Enter an R from 0.1 to ${BOOK_R_MAX}` };
  const buy = p.side === "BUY";
  const sl = roundTo(buy ? p.openPrice + k * r : p.openPrice - k * r, ctx.digits);
  if (p.sl > 0 && (buy ? p.sl >= sl : p.sl <= sl)) return { error: "The SL is already at or past this level" };
  const price = ctx.closePrice(p.side);
  if (!(price > 0) || (buy ? price <= sl : price >= sl)) return { error: `Price has not reached 1:${k} yet` };
  return { sl };
}

/** Book R for every position of a group: all must pass; the first refusal names its ticket. */
export function bookRGroup(positions: readonly PositionItem[], k: number, ctx: Pick<ManageContext, "initialSl" | "digits" | "closePrice">): { edits: StopEdit[] } | { error: string } {
  const missing = positions.filter((p) => !(oneR(p, ctx) > 0));
  if (positions.length > 1 && missing.length)
    return { error: `Set a stop loss on ${missing.map((p) => `#${p.ticket}`).join(", ")} first: 1R is the distance from each entry to its first SL.` };
  const edits: StopEdit[] = [];
  for (const p of positions) {
    const r = bookRStop(p, k, ctx);
    if ("error" in r) return { error: positions.length > 1 ? `#${p.ticket}: ${r.error}` : r.error };
    edits.push({ ticket: p.ticket, sl: r.sl, tp: p.tp });
  }
  return { edits };
}

/** The current result of a position in R (null without 1R or a price). */
export function currentR(p: PositionItem, ctx: Pick<ManageContext, "initialSl" | "closePrice">): number | null {
  const r = oneR(p, ctx);
  const price = ctx.closePrice(p.side);
  if (!(r > 0) || !(price > 0)) return null;
  return ((price - p.openPrice) * (p.side === "BUY" ? 1 : -1)) / r;
}

/** What a close names in its dialog. */
export function closeSubject(
  what:
    | { kind: "one"; ticket: number }
    | { kind: "lots"; ticket: number; lots: number }
    | { kind: "half"; ticket: number }
    | { kind: "groupHalf" | "group"; count: number; symbol: string; side: Side }
    | { kind: "groupPct"; pct: number; count: number; symbol: string; side: Side }
    | { kind: "all"; count: number },
): string {
  const noun = (n: number) => (n === 1 ? "position" : "positions");
  switch (what.kind) {
    case "one":
      return `#${what.ticket}`;
    case "lots":
      return `${what.lots} lots of #${what.ticket}`;
    case "half":
      return `half of #${what.ticket}`;
    case "groupHalf":
      return `half of ${what.count} ${what.symbol} ${what.side} ${noun(what.count)}`;
    case "groupPct":
      return `${what.pct}% of ${what.count} ${what.symbol} ${what.side} ${noun(what.count)}`;
    case "group":
      return `${what.count} ${what.symbol} ${what.side} ${noun(what.count)}`;
    case "all":
      return `all ${what.count} positions`;
  }
}

export const CLOSE_REASONS = ["Setup no longer valid", "News coming up", "End of my session", "Nervous about this trade", "Taking profit early"] as const;
