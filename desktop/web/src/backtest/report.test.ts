import { describe, expect, it } from "vitest";
import { askOf, marketOrder, openAccount, placeOrder, roundTo, type BtTrade, type InstrumentSpec } from "./account";
import { backtestReport, newestExitFirst, profitFactorText, signedPct } from "./report";
import { mergeRules, modifyWarnings, normaliseRules, orderWarnings, warningCount, warningTitle } from "./rules";

const trade = (id: number, net: number, exitTime: number, r: number | null = null, commission = 0): BtTrade => ({
  id,
  side: "BUY",
  volume: 1,
  entryPrice: 1,
  entryTime: exitTime - 60,
  exitPrice: 1,
  exitTime,
  sl: null,
  tp: null,
  profit: net + commission,
  commission,
  net,
  reason: "MANUAL",
  r,
});

describe("backtest report", () => {
  it("five trades of +100, -50, 0, -30, +20 on 10,000", () => {
    // Listed out of order: the report takes them by exit time, then id.
    const list = [trade(5, 20, 500, 0.4, 1), trade(2, -50, 200, -1, 1), trade(1, 100, 100, 2, 1), trade(4, -30, 400, null, 1), trade(3, 0, 400, null, 1)];
    const r = backtestReport(10_000, 50, list);
    expect(r).toMatchObject({
      trades: 5,
      wins: 2,
      losses: 2,
      winRate: 0.4,
      net: 40,
      grossProfit: 120,
      grossLoss: 80,
      profitFactor: 1.5,
      avgWin: 60,
      avgLoss: -40,
      avgR: 0.47,
      rTrades: 3,
      expectancy: 8,
      maxDrawdown: 80,
      largestWin: 100,
      largestLoss: -50,
      maxConsecutiveLosses: 2,
      commission: 5,
    });
    expect(r.maxDrawdownPct).toBeCloseTo((80 / 10_100) * 100, 10);
    expect(r.returnPct).toBeCloseTo(0.4, 10);
    expect(r.curve).toEqual([
      { time: 50, balance: 10_000 },
      { time: 100, balance: 10_100 },
      { time: 200, balance: 10_050 },
      { time: 400, balance: 10_050 },
      { time: 400, balance: 10_020 },
      { time: 500, balance: 10_040 },
    ]);
  });

  it.each([
    [[trade(1, 10, 1), trade(2, 5, 2)], "∞"],
    [[trade(1, 0, 1)], "—"],
    [[], "—"],
    [[trade(1, 30, 1), trade(2, -20, 2)], "1.50"],
  ])("profit factor of %j reads %s", (list, text) => {
    expect(profitFactorText(backtestReport(1_000, 0, list))).toBe(text);
  });

  it("the history lists the newest exit first, the higher id first on equal exits", () => {
    expect(newestExitFirst([trade(1, 5, 100), trade(3, 5, 200), trade(2, 5, 200)]).map((t) => t.id)).toEqual([3, 2, 1]);
  });

  it("without a starting balance the return is 0; without trades every figure is 0", () => {
    const r = backtestReport(0, 0, []);
    expect([r.returnPct, r.winRate, r.expectancy, r.avgR, r.maxDrawdown, r.maxDrawdownPct]).toEqual([0, 0, 0, null, 0, 0]);
    expect([signedPct(1.234), signedPct(-0.4), signedPct(0)]).toEqual(["+1.23%", "-0.40%", "+0.00%"]);
  });
});

describe("session rules", () => {
  it("fills defaults, clamps ranges, rounds the whole-number rules and refuses wrong types", () => {
    const r = normaliseRules({
      risk: { dailyLossLimitUsd: -5, maxRiskPerTradePct: 250, lossStreakLimit: 3.6, lossStreakPauseMinutes: 0, requireStopLoss: "no", blockAveragingDown: true },
      discipline: { stopLossMode: "never", maxTradesPerDay: 2.4, breakevenAtR: 1.5 },
    });
    expect(r).toEqual({
      risk: {
        dailyLossLimitUsd: 0,
        maxLossLimitUsd: 800,
        maxRiskPerTradePct: 100,
        autoFlattenOnBreach: false,
        newsFilterEnabled: false,
        newsBufferMinutes: 15,
        requireStopLoss: true,
        maxOpenRiskPct: 0,
        lossStreakLimit: 4,
        lossStreakPauseMinutes: 1,
        blockAveragingDown: true,
      },
      discipline: { stopLossMode: "free", breakevenAtR: 1.5, trailAfterPct: 50, noWideningStopLoss: false, lockTakeProfit: false, confirmManualClose: false, maxTradesPerDay: 2 },
    });
    const merged = mergeRules(r, { risk: { maxRiskPerTradePct: 1 }, discipline: { stopLossMode: "fixed" } });
    expect([merged.risk.maxRiskPerTradePct, merged.risk.lossStreakLimit, merged.discipline.stopLossMode]).toEqual([1, 4, "fixed"]);
  });
});

const EURUSD: InstrumentSpec = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const DAY = 86_400;
const NOON = 20_000 * DAY + 12 * 3600;

function session(over: { risk?: object; discipline?: object } = {}) {
  const rules = normaliseRules({
    risk: { dailyLossLimitUsd: 0, maxLossLimitUsd: 0, maxRiskPerTradePct: 0, requireStopLoss: false, ...over.risk },
    discipline: { ...over.discipline },
  });
  const a = openAccount(EURUSD, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 }, 1.102, NOON);
  return { a, rules };
}

const buy = (volume: number, sl = 0, action = "MARKET", price = 0) => ({ type: "ORDER_SEND", symbol: "EURUSD", side: "BUY", action, price, volume, sl, tp: 0 });

describe("order warnings", () => {
  it("each rule in its order, with its text", () => {
    const { a, rules } = session({
      risk: { requireStopLoss: true, maxRiskPerTradePct: 2, maxOpenRiskPct: 3, dailyLossLimitUsd: 100, maxLossLimitUsd: 150, lossStreakLimit: 2, lossStreakPauseMinutes: 90, blockAveragingDown: true },
      discipline: { maxTradesPerDay: 2 },
    });
    // Two losses today, the last 30 minutes ago; one losing buy and one order open.
    a.trades = [trade(1, -60, NOON - 3600), trade(2, -40, NOON - 1800)];
    a.balance = 9_900;
    a.nextId = 3;
    marketOrder(a, "BUY", 1, 1.1, null); // 10 points under water at once: -$10 open
    placeOrder(a, "BUY", "LIMIT", 1.1, 1, 1.098, null); // $200 to its stop
    // A market buy of 1.2 lots with its stop 210 points under the ask: $252 at risk of $9,890 equity.
    // Open risk adds the buy's $210 and the order's $200. Down $110 is short of the $150 max loss.
    expect(orderWarnings(a, rules, 10_000, buy(1.2, 1.1))).toEqual([
      "Risk Guard: risks 2.55% of equity, above your 2% per trade.",
      "Risk Guard: open risk would be 6.69%, above your 3% limit.",
      "Risk Guard: today's loss $110.00 has reached your $100.00 daily limit.",
      "Risk Guard: 2 losses in a row; your rules pause trading for 90 min.",
      "Risk Guard: adds to a losing position (averaging down).",
      "Discipline: already 4 trades today, your limit is 2.",
    ]);
    expect(orderWarnings(a, rules, 10_000, buy(0.01))[0]).toBe("Risk Guard: no stop-loss (your rules need one).");
  });

  it.each([
    // [minutes since the last losing exit, warned]
    [89, true],
    [90, false],
  ])("a loss streak pauses for the pause length of replay time: %d minutes on", (minutes, warned) => {
    const { a, rules } = session({ risk: { lossStreakLimit: 2, lossStreakPauseMinutes: 90 } });
    a.trades = [trade(1, 10, NOON - 7200), trade(2, -5, NOON - 7000), trade(3, -5, NOON)];
    a.time = NOON + minutes * 60;
    expect(orderWarnings(a, rules, 10_000, buy(0.1)).length > 0).toBe(warned);
  });

  it("a breakeven trade ends a loss streak; yesterday's trades are not today's", () => {
    const { a, rules } = session({ risk: { lossStreakLimit: 1, dailyLossLimitUsd: 50 }, discipline: { maxTradesPerDay: 1 } });
    a.trades = [trade(1, -80, NOON - DAY), trade(2, 0, NOON - 60)];
    expect(orderWarnings(a, rules, 10_000, buy(0.1))).toEqual(["Discipline: already 1 trades today, your limit is 1."]);
  });

  it("the max loss compares the starting balance with the equity", () => {
    const { a, rules } = session({ risk: { maxLossLimitUsd: 150 } });
    a.balance = 9_850;
    expect(orderWarnings(a, rules, 10_000, buy(0.1))).toEqual(["Risk Guard: down $150, past your $150 max loss."]);
    a.balance = 9_850.01;
    expect(orderWarnings(a, rules, 10_000, buy(0.1))).toEqual([]);
  });
});

describe("order warnings at their limits", () => {
  // Prices and sums of cents carry binary noise (300 points of EURUSD is 299.99999999999… or
  // 300.0000000001 dollars); a figure that is exactly the limit must count as exactly it.
  const cases: [string, object, (a: ReturnType<typeof session>["a"]) => number, string[]][] = [
    ["three losses adding up to the daily limit", { dailyLossLimitUsd: 300 }, (a) => {
      a.trades = [trade(1, -256.03, NOON - 30), trade(2, -0.01, NOON - 20), trade(3, -43.96, NOON - 10)];
      return 0;
    }, ["Risk Guard: today's loss $300.00 has reached your $300.00 daily limit."]],
    ["losses a cent short of the daily limit", { dailyLossLimitUsd: 300 }, (a) => {
      a.trades = [trade(1, -256.03, NOON - 30), trade(2, -0.01, NOON - 20), trade(3, -43.95, NOON - 10)];
      return 0;
    }, []],
    ["an open loss taking the account down exactly the max loss", { maxLossLimitUsd: 800 }, (a) => {
      a.bid = 1.2345;
      a.balance = 9_500;
      marketOrder(a, "BUY", 1, null, null);
      a.bid = roundTo(a.positions[0].entryPrice - 0.003, 5);
      return 0;
    }, ["Risk Guard: down $800, past your $800 max loss."]],
    ["an open loss a point short of the max loss", { maxLossLimitUsd: 800 }, (a) => {
      a.bid = 1.2345;
      a.balance = 9_500;
      marketOrder(a, "BUY", 1, null, null);
      a.bid = roundTo(a.positions[0].entryPrice - 0.00299, 5);
      return 0;
    }, []],
    ["a stop 200 points away: exactly the 2% open risk", { maxOpenRiskPct: 2 }, () => 200, []],
    ["a stop 201 points away: over the 2% open risk", { maxOpenRiskPct: 2 }, () => 201, ["Risk Guard: open risk would be 2.01%, above your 2% limit."]],
    ["a stop 700 points away: exactly the 7% open risk", { maxOpenRiskPct: 7 }, () => 700, []],
  ];
  it.each(cases)("%s", (_, risk, arrange, want) => {
    const { a, rules } = session({ risk });
    const stopPoints = arrange(a);
    const sl = stopPoints > 0 ? roundTo(askOf(a) - stopPoints * EURUSD.point, 5) : 0;
    expect(orderWarnings(a, rules, 10_000, buy(1, sl))).toEqual(want);
  });
});

describe("position change warnings", () => {
  it.each([
    ["BUY", 1.1, 1.099, 0, ["Discipline: widens the stop-loss."]],
    ["BUY", 1.1, 0, 0, ["Discipline: widens the stop-loss."]],
    ["BUY", 1.1, 1.101, 0, []],
    ["SELL", 1.105, 1.106, 1.09, ["Discipline: widens the stop-loss.", "Discipline: changes a locked take-profit."]],
    ["SELL", 1.105, 1.104, 1.095, []],
  ] as const)("a %s with stop %d moved to %d, target to %d", (side, sl, newSl, newTp, want) => {
    const { a, rules } = session({ discipline: { noWideningStopLoss: true, lockTakeProfit: true } });
    marketOrder(a, side, 1, sl, side === "SELL" ? 1.095 : null);
    expect(modifyWarnings(a, rules, { type: "MODIFY_POSITION", ticket: 1, sl: newSl, tp: newTp })).toEqual(want);
  });

  it("the compact form and its title", () => {
    expect([warningCount(1), warningCount(3)]).toEqual(["1 rule warning", "3 rule warnings"]);
    expect(warningTitle(["a", "b"])).toBe("a\nb\n\nBacktest mode only warns: the trade went through. Click to dismiss.");
  });
});
