import { describe, expect, it } from "vitest";
import {
  NO_ACCOUNT,
  closePartial,
  equityOf,
  marketOrder,
  normaliseSettings,
  openAccount,
  placeOrder,
  positionRows,
  processBars,
  quoteOf,
  roundTo,
  runAccountCommand,
  walkBar,
  type BacktestAccount,
  type InstrumentSpec,
} from "./account";
import type { Bar } from "../contract/types";

// One lot moves $1 a point: a pip (ten points) is $10.
const EURUSD: InstrumentSpec = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };

function account(bid = 1.102, over: Partial<InstrumentSpec> = {}, commissionPerLot = 7): BacktestAccount {
  return openAccount({ ...EURUSD, ...over }, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot }, bid, 1_000);
}

const bar = (time: number, open: number, high: number, low: number, close: number): Bar => ({ time, open, high, low, close, volume: 1 });

describe("backtest settings", () => {
  it.each([
    [undefined, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 }],
    [{ initialBalance: 50, spreadPoints: -3, commissionPerLot: 20_000 }, { initialBalance: 100, spreadPoints: 0, commissionPerLot: 10_000 }],
    [{ initialBalance: "5000", spreadPoints: Number.NaN, commissionPerLot: 3.5 }, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 3.5 }],
    [{ initialBalance: 2e9, spreadPoints: 200_000, commissionPerLot: Infinity }, { initialBalance: 100_000_000, spreadPoints: 100_000, commissionPerLot: 0 }],
  ])("%j reads as %j", (stored, want) => {
    expect(normaliseSettings(stored)).toEqual(want);
  });
});

describe("prices and volumes", () => {
  it("the ask is the bid plus the spread, at the symbol's digits", () => {
    expect(quoteOf(account(1.10203))).toEqual({ symbol: "EURUSD", bid: 1.10203, ask: 1.10213, spread: 10 });
  });

  it.each([
    [0.123, {}, null, 0.12],
    [0.125, {}, null, 0.13],
    [0.004, {}, "Volume must be between 0.01 and 100 lots, in steps of 0.01.", null],
    [101, {}, "Volume must be between 0.01 and 100 lots, in steps of 0.01.", null],
    [0.3, { volumeStep: 0, volumeMin: 0.1, volumeMax: 5 }, null, 0.3],
    [0.07, { volumeStep: 0.1, volumeMin: 0.1, volumeMax: 5 }, null, 0.1],
    [0.04, { volumeStep: 0.1, volumeMin: 0.1, volumeMax: 5 }, "Volume must be between 0.1 and 5 lots, in steps of 0.1.", null],
  ])("a request of %d lots with %j", (volume, spec, error, opened) => {
    const a = account(1.102, spec);
    expect(marketOrder(a, "BUY", volume, null, null)).toBe(error);
    expect(a.error).toBe(error);
    expect(a.positions.map((p) => p.volume)).toEqual(opened === null ? [] : [opened]);
  });

  it("rounds half away from zero without binary drift", () => {
    expect([roundTo(1.005, 2), roundTo(-1.005, 2), roundTo(1.1020449, 5), roundTo(-0.001, 2)]).toEqual([1.01, -1.01, 1.10204, 0]);
  });
});

describe("orders and their checks", () => {
  it.each([
    ["BUY", -1, 1.105, "Stop-loss must be a price."],
    ["SELL", null, 0, "Take-profit must be a price."],
    ["BUY", 1.103, null, "A buy stop-loss must be below the price."],
    ["SELL", 1.101, null, "A sell stop-loss must be above the price."],
    ["BUY", null, 1.101, "A buy take-profit must be above the price."],
    ["SELL", null, 1.103, "A sell take-profit must be below the price."],
  ] as const)("a market %s with stop %s and target %s: %s", (side, sl, tp, error) => {
    const a = account();
    expect(marketOrder(a, side, 1, sl, tp)).toBe(error);
    expect(a.positions).toEqual([]);
  });

  it("a market buy opens at the ask with its stop as the risk; a sell at the bid", () => {
    const a = account();
    expect(marketOrder(a, "BUY", 1, 1.1, 1.105)).toBeNull();
    expect(marketOrder(a, "SELL", 0.5, null, null)).toBeNull();
    expect(a.positions).toEqual([
      { id: 1, side: "BUY", volume: 1, entryPrice: 1.1021, entryTime: 1_000, sl: 1.1, tp: 1.105, riskSl: 1.1 },
      { id: 2, side: "SELL", volume: 0.5, entryPrice: 1.102, entryTime: 1_000, sl: null, tp: null, riskSl: null },
    ]);
    // Both stand at their closing prices, each under water by the spread and its commission.
    expect(positionRows(a).map((p) => p.profit)).toEqual([-17, -8.5]);
    expect(equityOf(a)).toBeCloseTo(9_974.5, 9);
  });

  it.each([
    ["BUY", "LIMIT", 1.1025, "A Buy limit must be below the ask."],
    ["BUY", "STOP", 1.1015, "A Buy stop must be above the ask."],
    ["SELL", "LIMIT", 1.1015, "A Sell limit must be above the bid."],
    ["SELL", "STOP", 1.1025, "A Sell stop must be below the bid."],
    ["BUY", "LIMIT", 1.1021, "A Buy limit must be below the ask."],
    ["BUY", "LIMIT", 0, "Enter the order price."],
  ] as const)("a %s %s at %d is refused: %s", (side, type, price, error) => {
    const a = account();
    expect(placeOrder(a, side, type, price, 1, null, null)).toBe(error);
    expect(a.orders).toEqual([]);
  });

  it("a pending order's stops are checked against its own price", () => {
    const a = account();
    expect(placeOrder(a, "BUY", "LIMIT", 1.1, 1, 1.1005, null)).toBe("A buy stop-loss must be below the price.");
    expect(placeOrder(a, "BUY", "LIMIT", 1.1000049, 1, 1.0995, 1.101)).toBeNull();
    expect(a.orders).toEqual([{ id: 1, side: "BUY", type: "LIMIT", volume: 1, price: 1.1, sl: 1.0995, tp: 1.101, placedAt: 1_000 }]);
  });
});

describe("the walk through a bar", () => {
  it.each([
    // open → low → high → close: the stop at 1.1000 comes before the high.
    ["bullish", bar(60, 1.102, 1.106, 1.099, 1.103), { exitPrice: 1.1, reason: "SL", profit: -210, net: -217, r: -1.03 }],
    // open → high → low → close: the target comes first.
    ["bearish", bar(60, 1.102, 1.106, 1.099, 1.101), { exitPrice: 1.105, reason: "TP", profit: 290, net: 283, r: 1.35 }],
  ])("a buy with both stops on a %s bar", (_, b, want) => {
    const a = account();
    marketOrder(a, "BUY", 1, 1.1, 1.105);
    walkBar(a, b);
    expect(a.positions).toEqual([]);
    expect(a.trades).toEqual([
      { id: 1, side: "BUY", volume: 1, entryPrice: 1.1021, entryTime: 1_000, exitTime: 60, sl: 1.1, tp: 1.105, commission: 7, ...want },
    ]);
    expect(a.balance).toBe(10_000 + want.net);
    expect([a.bid, a.time]).toEqual([b.close, 60]);
  });

  it.each([
    // The bid must reach the stop less the spread; half a point short still counts.
    [1.10489, []],
    [1.104896, [{ exitPrice: 1.105, reason: "SL" }]],
    [1.1049, [{ exitPrice: 1.105, reason: "SL" }]],
  ])("a sell's stop at 1.1050 on a bar whose high is %d", (high, want) => {
    const a = account();
    marketOrder(a, "SELL", 1, 1.105, null);
    walkBar(a, bar(60, 1.102, high, 1.1015, 1.103));
    expect(a.trades.map(({ exitPrice, reason }) => ({ exitPrice, reason }))).toEqual(want);
  });

  it.each([
    // A buy limit fills at the ask: the bid's open under the level plus the spread (a gap) ...
    ["gap", bar(120, 1.099, 1.0995, 1.098, 1.0985), 1.0991],
    // ... or exactly the limit when the bid comes down to it during the bar.
    ["touch", bar(120, 1.101, 1.1012, 1.0985, 1.099), 1.1],
  ])("a buy limit at 1.1000 on a %s", (_, b, entry) => {
    const a = account();
    placeOrder(a, "BUY", "LIMIT", 1.1, 1, null, null);
    walkBar(a, b);
    expect(a.orders).toEqual([]);
    expect(a.positions).toEqual([{ id: 1, side: "BUY", volume: 1, entryPrice: entry, entryTime: 120, sl: null, tp: null, riskSl: null }]);
  });

  it("fires the nearest fill first and goes on from it along the same leg", () => {
    const a = account();
    marketOrder(a, "BUY", 1, null, 1.104); // id 1, target 1.1040
    placeOrder(a, "BUY", "STOP", 1.103, 1, 1.1, 1.1035); // id 2, fills at bid 1.1029 and then hits its own target first
    placeOrder(a, "SELL", "LIMIT", 1.1045, 1, null, null); // id 3, last on the way up
    walkBar(a, bar(180, 1.102, 1.105, 1.102, 1.1048));
    expect(a.trades.map((t) => [t.id, t.reason, t.entryPrice, t.exitPrice])).toEqual([
      [2, "TP", 1.103, 1.1035],
      [1, "TP", 1.1021, 1.104],
    ]);
    expect(a.positions.map((p) => [p.id, p.side, p.entryPrice])).toEqual([[3, "SELL", 1.1045]]);
  });

  it("a stop-loss and an order at the same price: the stop goes first", () => {
    const a = account();
    marketOrder(a, "BUY", 1, 1.1, null);
    placeOrder(a, "SELL", "STOP", 1.1, 1, null, null);
    walkBar(a, bar(60, 1.102, 1.102, 1.099, 1.0995));
    expect(a.trades.map((t) => [t.id, t.exitPrice])).toEqual([[1, 1.1]]);
    expect(a.positions.map((p) => [p.id, p.entryPrice])).toEqual([[2, 1.1]]);
  });

  it("bars without positions or orders only move the price; the step ends at the replay's price", () => {
    const a = account();
    processBars(a, [bar(60, 1.1, 1.2, 1.0, 1.15), bar(120, 1.15, 1.16, 1.14, 1.155)], 1.1552, 150);
    expect([a.bid, a.time, a.trades.length]).toEqual([1.1552, 150, 0]);
  });
});

describe("partial closes", () => {
  it("0.05 of 0.10 lots leaves 0.05 under the same id and books the part under its own id", () => {
    const a = account();
    marketOrder(a, "BUY", 0.1, 1.1, null);
    a.bid = 1.104;
    expect(closePartial(a, 1, 0.05)).toBeNull();
    expect(a.positions).toEqual([{ id: 1, side: "BUY", volume: 0.05, entryPrice: 1.1021, entryTime: 1_000, sl: 1.1, tp: null, riskSl: 1.1 }]);
    expect(a.trades).toEqual([
      {
        id: 2,
        positionId: 1,
        side: "BUY",
        volume: 0.05,
        entryPrice: 1.1021,
        entryTime: 1_000,
        exitPrice: 1.104,
        exitTime: 1_000,
        sl: 1.1,
        tp: null,
        profit: 9.5,
        commission: 0.35,
        net: 9.15,
        reason: "MANUAL",
        r: 0.87,
      },
    ]);
    expect(a.balance).toBe(10_009.15);
  });

  it.each([
    [{}, 0.35, 0.2, null, [0.15], 1],
    [{ volumeMin: 0.1, volumeStep: 0.05 }, 0.35, 0.3, "That would leave 0.05 lots, under the 0.1 lot minimum. Close the whole position instead.", [0.35], 0],
    [{}, 0.1, 0.25, null, [], 1],
  ])("spec %j: %d lots, closing %d", (spec, open, close, error, left, trades) => {
    const a = account(1.102, spec);
    marketOrder(a, "BUY", open, null, null);
    expect(closePartial(a, 1, close)).toBe(error);
    expect(a.positions.map((p) => p.volume)).toEqual(left);
    expect(a.trades).toHaveLength(trades);
  });
});

describe("bridge commands in a backtest", () => {
  it("without an account every command is refused", () => {
    expect(runAccountCommand(null, { type: "CLOSE_ALL" })).toBe(NO_ACCOUNT);
  });

  it.each([
    [{ type: "ORDER_SEND", symbol: "GBPUSD", side: "BUY", action: "MARKET", volume: 1, sl: 0, tp: 0 }, "This backtest replays EURUSD; switch the chart back to it to trade."],
    [{ type: "GET_RATES" }, "The backtest does not take that command."],
    [{ type: "CLOSE_POSITION", ticket: 99, volume: 0 }, "That position is closed."],
    [{ type: "CANCEL_ORDER", ticket: 99 }, "That order is gone."],
    [{ type: "MODIFY_ORDER", ticket: 99, price: 1.1, sl: 0, tp: 0 }, "That order is gone."],
  ])("%j: %s", (cmd, error) => {
    const a = account();
    expect(runAccountCommand(a, cmd)).toBe(error);
    expect(a.error).toBe(error);
  });

  it("runs the ticket's and the panels' commands; a stop that is not positive means none", () => {
    const a = account();
    expect(runAccountCommand(a, { type: "ORDER_SEND", symbol: "EURUSD", side: "SELL", action: "MARKET", price: 0, volume: 1, sl: 0, tp: -1 })).toBeNull();
    expect(runAccountCommand(a, { type: "ORDER_SEND", symbol: "EURUSD", side: "BUY", action: "LIMIT", price: 1.1, volume: 2, sl: 1.099, tp: 0 })).toBeNull();
    expect(a.positions[0]).toMatchObject({ id: 1, sl: null, tp: null });
    expect(runAccountCommand(a, { type: "MODIFY_POSITION", ticket: 1, sl: 1.103, tp: 1.1 })).toBeNull();
    expect(a.positions[0]).toMatchObject({ sl: 1.103, tp: 1.1, riskSl: null });
    expect(runAccountCommand(a, { type: "MODIFY_ORDER", ticket: 2, price: 1.0995, sl: 0, tp: 1.101 })).toBeNull();
    expect(a.orders).toEqual([{ id: 2, side: "BUY", type: "LIMIT", volume: 2, price: 1.0995, sl: null, tp: 1.101, placedAt: 1_000 }]);
    expect(runAccountCommand(a, { type: "MODIFY_ORDER", ticket: 2, price: 1.103, sl: 0, tp: 0 })).toBe("A Buy limit must be below the ask.");
    expect(runAccountCommand(a, { type: "CLOSE_POSITION", ticket: 1, volume: 0.4 })).toBeNull();
    expect(a.positions.map((p) => [p.id, p.volume])).toEqual([[1, 0.6]]);
    expect(runAccountCommand(a, { type: "CLOSE_ALL" })).toBeNull();
    expect([a.positions, a.orders]).toEqual([[], []]);
    // Two sells closed at the ask, 10 points over their entry, less $7 a lot.
    expect(a.trades.map((t) => [t.id, t.positionId, t.net])).toEqual([
      [3, 1, -6.8],
      [1, undefined, -10.2],
    ]);
    expect(a.error).toBeNull();
  });
});
