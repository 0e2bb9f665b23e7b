// The simulated account of a replay: it fills market and pending orders and
// triggers stops and targets along a fixed path through each bar, with one
// fixed spread and a commission per lot. Every operation returns its refusal
// as a message and changes nothing when it refuses.
import type { Bar, BridgeCommand, PendingOrderItem, PositionItem, Side, SymbolInfo } from "../contract/types";
import { isRecord } from "../contract/storage";

export const SETTINGS_KEY = "tj.backtest.settings";

export interface BacktestSettings {
  initialBalance: number;
  spreadPoints: number;
  commissionPerLot: number;
}

const SETTING_RANGES: Record<keyof BacktestSettings, [number, number, number]> = {
  initialBalance: [10_000, 100, 100_000_000],
  spreadPoints: [10, 0, 100_000],
  commissionPerLot: [0, 0, 10_000],
};

/** A value that is not a finite number takes its default; one outside its range is clamped. */
export function normaliseSettings(v: unknown): BacktestSettings {
  const src = isRecord(v) ? v : {};
  const out = {} as BacktestSettings;
  for (const key of Object.keys(SETTING_RANGES) as (keyof BacktestSettings)[]) {
    const [def, lo, hi] = SETTING_RANGES[key];
    const n = src[key];
    out[key] = typeof n === "number" && Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : def;
  }
  return out;
}

export type InstrumentSpec = Pick<SymbolInfo, "symbol" | "digits" | "point" | "tickSize" | "tickValue" | "volumeMin" | "volumeMax" | "volumeStep">;

export function specOf(info: SymbolInfo): InstrumentSpec {
  const { symbol, digits, point, tickSize, tickValue, volumeMin, volumeMax, volumeStep } = info;
  return { symbol, digits, point, tickSize, tickValue, volumeMin, volumeMax, volumeStep };
}

export type OrderType = "LIMIT" | "STOP";
export type TradeReason = "SL" | "TP" | "MANUAL" | "END";

export const REASON_LABELS: Record<TradeReason, string> = {
  SL: "Stop-loss",
  TP: "Take-profit",
  MANUAL: "Manual",
  END: "Session end",
};

export interface BtPosition {
  id: number;
  side: Side;
  volume: number;
  entryPrice: number;
  entryTime: number;
  sl: number | null;
  tp: number | null;
  /** The stop-loss the position opened with, the measure of its R. */
  riskSl: number | null;
}

export interface BtOrder {
  id: number;
  side: Side;
  type: OrderType;
  volume: number;
  price: number;
  sl: number | null;
  tp: number | null;
  placedAt: number;
}

export interface BtTrade {
  id: number;
  side: Side;
  volume: number;
  entryPrice: number;
  entryTime: number;
  exitPrice: number;
  exitTime: number;
  sl: number | null;
  tp: number | null;
  profit: number;
  commission: number;
  net: number;
  reason: TradeReason;
  r: number | null;
  /** The position a partial close was taken from. */
  positionId?: number;
}

export interface BacktestAccount {
  spec: InstrumentSpec;
  settings: BacktestSettings;
  balance: number;
  positions: BtPosition[];
  orders: BtOrder[];
  trades: BtTrade[];
  nextId: number;
  bid: number;
  time: number;
  error?: string | null;
}

/** Rounds half away from zero at `digits` decimals, without the binary drift of toFixed. */
export function roundTo(x: number, digits: number): number {
  const f = 10 ** Math.max(0, Math.min(12, Math.trunc(digits)));
  const scaled = Math.abs(x) * f;
  return (Math.sign(x) * Math.round(scaled + scaled * 1e-12)) / f || 0;
}

export const cents = (x: number) => roundTo(x, 2);

export function openAccount(spec: InstrumentSpec, settings: BacktestSettings, bid: number, time: number): BacktestAccount {
  return { spec, settings, balance: settings.initialBalance, positions: [], orders: [], trades: [], nextId: 1, bid, time, error: null };
}

export function spreadOf(a: BacktestAccount): number {
  return a.settings.spreadPoints * a.spec.point;
}

export function askOf(a: BacktestAccount): number {
  return roundTo(a.bid + spreadOf(a), a.spec.digits);
}

/** A buy opens at the ask, a sell at the bid. */
export function openingPrice(a: BacktestAccount, side: Side): number {
  return side === "BUY" ? askOf(a) : a.bid;
}

/** A buy closes at the bid, a sell at the ask. */
export function closingPrice(a: BacktestAccount, side: Side): number {
  return side === "BUY" ? a.bid : askOf(a);
}

export function profitOf(spec: InstrumentSpec, side: Side, volume: number, entry: number, exit: number): number {
  if (!(spec.tickSize > 0)) return 0;
  return ((exit - entry) * (side === "BUY" ? 1 : -1) * spec.tickValue * volume) / spec.tickSize;
}

export function commissionOf(a: BacktestAccount, volume: number): number {
  return cents(a.settings.commissionPerLot * volume);
}

export function openProfit(a: BacktestAccount, p: BtPosition): number {
  return profitOf(a.spec, p.side, p.volume, p.entryPrice, closingPrice(a, p.side)) - commissionOf(a, p.volume);
}

export function equityOf(a: BacktestAccount): number {
  return a.balance + a.positions.reduce((s, p) => s + openProfit(a, p), 0);
}

function stepOf(spec: InstrumentSpec): number {
  return spec.volumeStep > 0 ? spec.volumeStep : 0.01;
}

function decimalsOf(x: number): number {
  const text = String(x);
  if (text.includes("e-")) return Number(text.split("e-")[1]);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** The nearest multiple of the volume step, written with the step's decimals. */
export function roundVolume(spec: InstrumentSpec, volume: number): number {
  const step = stepOf(spec);
  return Number((Math.round(volume / step) * step).toFixed(decimalsOf(step)));
}

type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

export function checkVolume(spec: InstrumentSpec, requested: number): Checked<number> {
  const v = roundVolume(spec, requested);
  if (!(v > 0) || v < spec.volumeMin - 1e-9 || v > spec.volumeMax + 1e-9) {
    return { ok: false, error: `Volume must be between ${spec.volumeMin} and ${spec.volumeMax} lots, in steps of ${stepOf(spec)}.` };
  }
  return { ok: true, value: v };
}

/** The stop-loss and take-profit of a `side` against the price they are measured from. */
export function checkStops(side: Side, ref: number, sl: number | null, tp: number | null): string | null {
  if (sl !== null) {
    if (!(sl > 0)) return "Stop-loss must be a price.";
    if (side === "BUY" && !(sl < ref)) return "A buy stop-loss must be below the price.";
    if (side === "SELL" && !(sl > ref)) return "A sell stop-loss must be above the price.";
  }
  if (tp !== null) {
    if (!(tp > 0)) return "Take-profit must be a price.";
    if (side === "BUY" && !(tp > ref)) return "A buy take-profit must be above the price.";
    if (side === "SELL" && !(tp < ref)) return "A sell take-profit must be below the price.";
  }
  return null;
}

/** The result of an operation: the refusal, or null once done. */
export type Outcome = string | null;

function done(a: BacktestAccount, error: Outcome): Outcome {
  a.error = error;
  return error;
}

export function marketOrder(a: BacktestAccount, side: Side, volume: number, sl: number | null, tp: number | null): Outcome {
  const v = checkVolume(a.spec, volume);
  if (!v.ok) return done(a, v.error);
  if (!(a.bid > 0)) return done(a, "No replay price yet.");
  const stops = checkStops(side, closingPrice(a, side), sl, tp);
  if (stops) return done(a, stops);
  a.positions = [...a.positions, { id: a.nextId++, side, volume: v.value, entryPrice: openingPrice(a, side), entryTime: a.time, sl, tp, riskSl: sl }];
  return done(a, null);
}

const typeLabel = (side: Side, type: OrderType) => `${side === "BUY" ? "Buy" : "Sell"} ${type === "LIMIT" ? "limit" : "stop"}`;

function checkPending(a: BacktestAccount, side: Side, type: OrderType, price: number, volume: number, sl: number | null, tp: number | null): Checked<{ volume: number; price: number }> {
  const v = checkVolume(a.spec, volume);
  if (!v.ok) return v;
  if (!(price > 0)) return { ok: false, error: "Enter the order price." };
  if (!(a.bid > 0)) return { ok: false, error: "No replay price yet." };
  const rounded = roundTo(price, a.spec.digits);
  const below = (side === "BUY") === (type === "LIMIT");
  const open = openingPrice(a, side);
  if (below ? !(rounded < open) : !(rounded > open)) {
    return { ok: false, error: `A ${typeLabel(side, type)} must be ${below ? "below" : "above"} the ${side === "BUY" ? "ask" : "bid"}.` };
  }
  const stops = checkStops(side, rounded, sl, tp);
  if (stops) return { ok: false, error: stops };
  return { ok: true, value: { volume: v.value, price: rounded } };
}

export function placeOrder(a: BacktestAccount, side: Side, type: OrderType, price: number, volume: number, sl: number | null, tp: number | null): Outcome {
  const c = checkPending(a, side, type, price, volume, sl, tp);
  if (!c.ok) return done(a, c.error);
  a.orders = [...a.orders, { id: a.nextId++, side, type, volume: c.value.volume, price: c.value.price, sl, tp, placedAt: a.time }];
  return done(a, null);
}

export function modifyOrder(a: BacktestAccount, id: number, price: number, sl: number | null, tp: number | null): Outcome {
  const o = a.orders.find((x) => x.id === id);
  if (!o) return done(a, "That order is gone.");
  const c = checkPending(a, o.side, o.type, price, o.volume, sl, tp);
  if (!c.ok) return done(a, c.error);
  a.orders = a.orders.map((x) => (x.id === id ? { ...x, price: c.value.price, sl, tp } : x));
  return done(a, null);
}

export function cancelOrder(a: BacktestAccount, id: number): Outcome {
  if (!a.orders.some((x) => x.id === id)) return done(a, "That order is gone.");
  a.orders = a.orders.filter((x) => x.id !== id);
  return done(a, null);
}

export function modifyPosition(a: BacktestAccount, id: number, sl: number | null, tp: number | null): Outcome {
  const p = a.positions.find((x) => x.id === id);
  if (!p) return done(a, "That position is closed.");
  const stops = checkStops(p.side, closingPrice(a, p.side), sl, tp);
  if (stops) return done(a, stops);
  a.positions = a.positions.map((x) => (x.id === id ? { ...x, sl, tp } : x));
  return done(a, null);
}

/** Records the close of `p` (which the caller removes or shrinks) and books its net. */
function book(a: BacktestAccount, p: BtPosition, price: number, time: number, reason: TradeReason, positionId?: number): BtTrade {
  const exitPrice = roundTo(price, a.spec.digits);
  const profit = cents(profitOf(a.spec, p.side, p.volume, p.entryPrice, exitPrice));
  const commission = commissionOf(a, p.volume);
  const net = cents(profit - commission);
  const risk = p.riskSl === null ? 0 : Math.abs(profitOf(a.spec, p.side, p.volume, p.entryPrice, p.riskSl));
  const trade: BtTrade = {
    id: p.id,
    side: p.side,
    volume: p.volume,
    entryPrice: p.entryPrice,
    entryTime: p.entryTime,
    exitPrice,
    exitTime: time,
    sl: p.riskSl,
    tp: p.tp,
    profit,
    commission,
    net,
    reason,
    r: risk > 0 ? roundTo(net / risk, 2) : null,
  };
  if (positionId !== undefined) trade.positionId = positionId;
  a.trades = [...a.trades, trade];
  a.balance = cents(a.balance + net);
  return trade;
}

function closeWhole(a: BacktestAccount, p: BtPosition, price: number, time: number, reason: TradeReason): void {
  a.positions = a.positions.filter((x) => x.id !== p.id);
  book(a, p, price, time, reason);
}

/** Closes a position at `price` (the session's end closes what is left this way). */
export function closeAt(a: BacktestAccount, id: number, price: number, time: number, reason: TradeReason): Outcome {
  const p = a.positions.find((x) => x.id === id);
  if (!p) return done(a, "That position is closed.");
  closeWhole(a, p, price, time, reason);
  return done(a, null);
}

export function closePosition(a: BacktestAccount, id: number): Outcome {
  const p = a.positions.find((x) => x.id === id);
  if (!p) return done(a, "That position is closed.");
  return closeAt(a, id, closingPrice(a, p.side), a.time, "MANUAL");
}

export function closeAll(a: BacktestAccount): Outcome {
  a.orders = [];
  for (const p of a.positions) closeWhole(a, p, closingPrice(a, p.side), a.time, "MANUAL");
  return done(a, null);
}

export function closePartial(a: BacktestAccount, id: number, volume: number): Outcome {
  const p = a.positions.find((x) => x.id === id);
  if (!p) return done(a, "That position is closed.");
  const v = checkVolume(a.spec, Math.min(volume, p.volume));
  if (!v.ok) return done(a, v.error);
  const left = p.volume - v.value;
  if (left <= 1e-9) return closePosition(a, id);
  const remainder = roundVolume(a.spec, left);
  if (remainder < a.spec.volumeMin - 1e-9) {
    return done(a, `That would leave ${remainder} lots, under the ${a.spec.volumeMin} lot minimum. Close the whole position instead.`);
  }
  const part: BtPosition = { ...p, id: a.nextId++, volume: v.value };
  a.positions = a.positions.map((x) => (x.id === id ? { ...x, volume: remainder } : x));
  book(a, part, closingPrice(a, p.side), a.time, "MANUAL", p.id);
  return done(a, null);
}

// ---- the market's walk through a bar ----

interface Trigger {
  level: number;
  down: boolean;
  rank: 0 | 1 | 2;
  /** Filled at the ask: the found bid price plus the spread. */
  askSide: boolean;
  position?: BtPosition;
  order?: BtOrder;
}

function triggersOf(a: BacktestAccount, spread: number): Trigger[] {
  const out: Trigger[] = [];
  for (const p of a.positions) {
    const buy = p.side === "BUY";
    if (p.sl !== null) out.push({ level: buy ? p.sl : p.sl - spread, down: buy, rank: 0, askSide: !buy, position: p });
    if (p.tp !== null) out.push({ level: buy ? p.tp : p.tp - spread, down: !buy, rank: 1, askSide: !buy, position: p });
  }
  for (const o of a.orders) {
    const buy = o.side === "BUY";
    out.push({ level: buy ? o.price - spread : o.price, down: buy === (o.type === "LIMIT"), rank: 2, askSide: buy, order: o });
  }
  return out;
}

/** Where a trigger fires on the leg from `start` to `end`, or null. */
function fillOn(t: Trigger, start: number, end: number, tol: number): number | null {
  if (t.down) {
    if (start <= t.level + tol) return Math.min(start, t.level);
    if (end <= t.level + tol) return t.level;
  } else {
    if (start >= t.level - tol) return Math.max(start, t.level);
    if (end >= t.level - tol) return t.level;
  }
  return null;
}

const MAX_FILLS_PER_LEG = 1000;

/**
 * Walks one bar's path (open, low, high, close for a bar that closed at or
 * above its open; open, high, low, close otherwise), firing on each leg the
 * trigger nearest to where the price stands, stops before targets before
 * orders on a tie, and going on from each fill.
 */
export function walkBar(a: BacktestAccount, bar: Bar): void {
  if (a.positions.length > 0 || a.orders.length > 0) {
    const spread = spreadOf(a);
    const tol = a.spec.point / 2;
    const path = bar.close >= bar.open ? [bar.open, bar.low, bar.high, bar.close] : [bar.open, bar.high, bar.low, bar.close];
    for (let leg = 0; leg < 3; leg++) {
      let at = path[leg];
      const end = path[leg + 1];
      // The triggers change only when something fills.
      let triggers = triggersOf(a, spread);
      for (let n = 0; n < MAX_FILLS_PER_LEG && triggers.length > 0; n++) {
        let best: Trigger | null = null;
        let bestAt = 0;
        let bestDist = Infinity;
        for (const t of triggers) {
          const found = fillOn(t, at, end, tol);
          if (found === null) continue;
          const dist = Math.abs(found - at);
          if (dist < bestDist - 1e-12 || (Math.abs(dist - bestDist) <= 1e-12 && best !== null && t.rank < best.rank)) {
            best = t;
            bestAt = found;
            bestDist = dist;
          }
        }
        if (!best) break;
        const price = best.askSide ? bestAt + spread : bestAt;
        if (best.order) {
          const o = best.order;
          a.orders = a.orders.filter((x) => x !== o);
          a.positions = [
            ...a.positions,
            { id: o.id, side: o.side, volume: o.volume, entryPrice: roundTo(price, a.spec.digits), entryTime: bar.time, sl: o.sl, tp: o.tp, riskSl: o.sl },
          ];
        } else if (best.position) {
          closeWhole(a, best.position, price, bar.time, best.rank === 0 ? "SL" : "TP");
        }
        at = bestAt;
        triggers = triggersOf(a, spread);
      }
    }
  }
  a.bid = bar.close;
  a.time = bar.time;
}

/** Walks `bars` in order, then stands at the replay's price and time. */
export function processBars(a: BacktestAccount, bars: readonly Bar[], bid: number, time: number): void {
  for (const b of bars) walkBar(a, b);
  a.bid = bid;
  a.time = time;
}

// ---- bridge commands ----

export const NO_ACCOUNT = "The backtest account starts once replay history has loaded.";

const priceOrNone = (v: unknown) => (typeof v === "number" && v > 0 ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : NaN);

/** The ticket's and the panels' bridge commands, run against the account. */
export function runAccountCommand(a: BacktestAccount | null, cmd: BridgeCommand): Outcome {
  if (!a) return NO_ACCOUNT;
  const sl = priceOrNone(cmd.sl);
  const tp = priceOrNone(cmd.tp);
  const side: Side = cmd.side === "SELL" ? "SELL" : "BUY";
  switch (cmd.type) {
    case "ORDER_SEND":
      if (cmd.symbol !== a.spec.symbol) return done(a, `This backtest replays ${a.spec.symbol}; switch the chart back to it to trade.`);
      if (cmd.action === "MARKET") return marketOrder(a, side, num(cmd.volume), sl, tp);
      return placeOrder(a, side, cmd.action === "STOP" ? "STOP" : "LIMIT", num(cmd.price), num(cmd.volume), sl, tp);
    case "MODIFY_POSITION":
      return modifyPosition(a, num(cmd.ticket), sl, tp);
    case "CLOSE_POSITION": {
      const volume = num(cmd.volume);
      return volume > 0 ? closePartial(a, num(cmd.ticket), volume) : closePosition(a, num(cmd.ticket));
    }
    case "CLOSE_ALL":
      return closeAll(a);
    case "MODIFY_ORDER":
      return modifyOrder(a, num(cmd.ticket), num(cmd.price), sl, tp);
    case "CANCEL_ORDER":
      return cancelOrder(a, num(cmd.ticket));
    default:
      return done(a, "The backtest does not take that command.");
  }
}

// ---- what the live panels and the ticket read ----

export function positionRows(a: BacktestAccount): PositionItem[] {
  return a.positions.map((p) => ({
    ticket: p.id,
    symbol: a.spec.symbol,
    side: p.side,
    volume: p.volume,
    openPrice: p.entryPrice,
    sl: p.sl ?? 0,
    tp: p.tp ?? 0,
    profit: cents(openProfit(a, p)),
    swap: 0,
    openTime: p.entryTime,
  }));
}

export function orderRows(a: BacktestAccount): PendingOrderItem[] {
  return a.orders.map((o) => ({
    ticket: o.id,
    symbol: a.spec.symbol,
    action: o.type,
    side: o.side,
    volume: o.volume,
    price: o.price,
    sl: o.sl ?? 0,
    tp: o.tp ?? 0,
    setupTime: o.placedAt,
  }));
}

export function quoteOf(a: BacktestAccount): { symbol: string; bid: number; ask: number; spread: number } {
  return { symbol: a.spec.symbol, bid: a.bid, ask: askOf(a), spread: a.settings.spreadPoints };
}
