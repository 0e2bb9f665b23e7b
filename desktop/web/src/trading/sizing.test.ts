import { describe, expect, it } from "vitest";
import type { Bar, Side, SymbolInfo, Tick } from "../contract/types";
import {
  computeVolume,
  defaultPendingEntry,
  defaultStops,
  draftAction,
  menuOrders,
  moneyAt,
  moneyText,
  normalizeLots,
  precisionOf,
  preSendCheck,
  restriction,
  restrictionNotice,
  rewardRiskText,
  seedAtr,
  seedDistance,
  sendFailureText,
  STOP_RULE_HINT,
  shiftStops,
  stepPrice,
  cleanPriceText,
  type CheckInput,
} from "./sizing";

const info = (over: Partial<SymbolInfo> = {}): SymbolInfo => ({
  symbol: "EURUSD",
  digits: 5,
  point: 0.00001,
  tickSize: 0.00001,
  tickValue: 1,
  contractSize: 100000,
  volumeMin: 0.01,
  volumeMax: 100,
  volumeStep: 0.01,
  tradeMode: "FULL",
  sessionOpen: true,
  ...over,
});
const tick: Tick = { symbol: "EURUSD", bid: 1.1, ask: 1.1002, spread: 20 };
const bar = (high: number, low: number, close: number): Bar => ({ time: 0, open: close, high, low, close, volume: 1 });

describe("precision and restrictions", () => {
  it("falls back to 2 digits for gold and 5 otherwise", () => {
    expect(precisionOf("XAUUSD")).toEqual({ digits: 2, point: 0.01 });
    expect(precisionOf("EURUSD")).toEqual({ digits: 5, point: 0.00001 });
    expect(precisionOf("X", info({ digits: 3, point: 0 }))).toEqual({ digits: 3, point: 0.001 });
  });

  it.each([
    ["DISABLED", "BUY", "Trading is disabled for this symbol by the broker"],
    ["CLOSE_ONLY", "SELL", "Close-only: the broker allows closing positions but no new orders"],
    ["LONG_ONLY", "SELL", "The broker allows only buy orders on this symbol"],
    ["LONG_ONLY", "BUY", null],
    ["SHORT_ONLY", "BUY", "The broker allows only sell orders on this symbol"],
    ["FULL", "BUY", null],
  ] as const)("%s restricts %s", (mode, side, text) => {
    expect(restriction(info({ tradeMode: mode }), side)).toBe(text);
  });

  it("a closed session restricts both sides; no symbol data restricts nothing", () => {
    expect(restriction(info({ sessionOpen: false }), "BUY")).toBe("Market closed");
    expect(restriction(info({ tradeMode: "LONG_ONLY", sessionOpen: false }), "BUY")).toBe("Market closed");
    expect(restriction(undefined, "SELL")).toBeNull();
  });

  it("shows one notice, or both sides' texts", () => {
    expect(restrictionNotice("Market closed", "Market closed")).toBe("Market closed");
    expect(restrictionNotice(null, null)).toBeNull();
    expect(restrictionNotice("The broker allows only buy orders on this symbol", "Market closed")).toBe(
      "Sell: The broker allows only buy orders on this symbol · Buy: Market closed",
    );
    expect(restrictionNotice("Market closed", null)).toBe("Sell: Market closed");
  });
});

describe("seed distance", () => {
  it("averages true range over the last 14 bars, using gaps to the previous close", () => {
    // true ranges: max(1, |3-1|, |2-1|)=2 ; max(2, |5-2|... ) etc.
    const bars = [bar(2, 1, 1), bar(3, 2, 2.5), bar(3, 1, 2)];
    expect(seedAtr(bars)).toBeCloseTo((2 + 2) / 2);
    expect(seedAtr([bar(2, 1, 1)])).toBe(0);
    const many = Array.from({ length: 30 }, (_, i) => bar(i < 16 ? 100 : 1.5, 1, 1));
    expect(seedAtr(many)).toBeCloseTo(0.5); // the old wide bars fall out of the window except the gap after them
  });

  it("is 10 pips without bars and never less than a pip", () => {
    const p = precisionOf("EURUSD");
    expect(seedDistance([], p)).toBeCloseTo(0.001);
    expect(seedDistance([bar(1, 1, 1), bar(1.000001, 1, 1)], p)).toBeCloseTo(0.0001);
  });

  it("places pending entries and stops on the right sides", () => {
    expect(defaultPendingEntry("BUY", "LIMIT", tick, 0.001, 5)).toBe(1.0992);
    expect(defaultPendingEntry("BUY", "STOP", tick, 0.001, 5)).toBe(1.1012);
    expect(defaultPendingEntry("SELL", "LIMIT", tick, 0.001, 5)).toBe(1.101);
    expect(defaultPendingEntry("SELL", "STOP", tick, 0.001, 5)).toBe(1.099);
    expect(defaultStops("BUY", 1.1, 0.001, 5)).toEqual({ sl: 1.099, tp: 1.102 });
    expect(defaultStops("SELL", 1.1, 0.001, 5)).toEqual({ sl: 1.101, tp: 1.098 });
  });

  // A buy closes at the bid and a sell at the ask: the default stop-loss must lie
  // beyond that price, however wide the spread is against the seed distance.
  it.each<[string, Side, number, number, number, number, { sl: number; tp: number }]>([
    // side, reference, spread, distance, digits → stops
    ["gold buy, spread wider than the distance", "BUY", 2051.62, 0.3, 0.23, 2, { sl: 2051.09, tp: 2052.08 }],
    ["gold buy, spread as wide as the distance", "BUY", 2051.62, 0.3, 0.3, 2, { sl: 2051.02, tp: 2052.22 }],
    ["gold buy, spread narrower", "BUY", 2051.62, 0.3, 1, 2, { sl: 2050.62, tp: 2053.62 }],
    ["gold sell, spread wider", "SELL", 2051.32, 0.3, 0.23, 2, { sl: 2051.85, tp: 2050.86 }],
    ["gold sell, spread narrower", "SELL", 2051.32, 0.3, 1, 2, { sl: 2052.32, tp: 2049.32 }],
    ["gold buy limit, spread wider", "BUY", 2050, 0.3, 0.23, 2, { sl: 2049.47, tp: 2050.46 }],
    ["euro buy, one-pip distance in a 2.5-pip spread", "BUY", 1.10025, 0.00025, 0.0001, 5, { sl: 1.0999, tp: 1.10045 }],
    ["euro buy, spread narrower", "BUY", 1.10025, 0.00025, 0.001, 5, { sl: 1.09925, tp: 1.10225 }],
    ["euro sell, one-pip distance in a 2.5-pip spread", "SELL", 1.1, 0.00025, 0.0001, 5, { sl: 1.10035, tp: 1.0998 }],
    ["euro sell, spread narrower", "SELL", 1.1, 0.00025, 0.001, 5, { sl: 1.101, tp: 1.098 }],
    // Rounding alone would put the stop on the closing price.
    ["euro buy, stop rounds onto the bid", "BUY", 1.1001, 0.0001, 0.000104, 5, { sl: 1.09989, tp: 1.10031 }],
    ["euro sell, stop rounds onto the ask", "SELL", 1.1, 0.0001, 0.000104, 5, { sl: 1.10021, tp: 1.09979 }],
    ["yen buy, spread narrower", "BUY", 150.02, 0.02, 0.05, 3, { sl: 149.97, tp: 150.12 }],
    ["yen sell, spread wider", "SELL", 150, 0.02, 0.015, 3, { sl: 150.035, tp: 149.97 }],
  ])("%s", (_, side, ref, spread, d, digits, stops) => {
    const got = defaultStops(side, ref, d, digits, spread);
    expect(got).toEqual(stops);
    const closes = side === "BUY" ? ref - spread : ref + spread;
    expect(side === "BUY" ? got.sl < closes : got.sl > closes).toBe(true);
  });
});

describe("lots", () => {
  it.each([
    [0.02999999999999999, {}, 0.03],
    [0.0299999999, {}, 0.02],
    [0.5, {}, 0.5],
    [0.5, { volumeMin: 1 }, 0],
    [0.005, {}, 0],
    [250, {}, 100],
    [1.27, { volumeStep: 0.1 }, 1.2],
    [7.9, { volumeStep: 1, volumeMin: 1 }, 7],
    [Infinity, {}, 0],
    [NaN, {}, 0],
    [1, { volumeStep: 0 }, 0],
  ])("%f lots with %o → %f", (raw, over, lots) => {
    expect(normalizeLots(raw, info(over))).toBe(lots);
  });

  const base = {
    oneClick: false,
    volumeText: "0.10",
    riskText: "1.0",
    action: "MARKET" as const,
    side: "BUY" as const,
    entry: 0,
    equity: 10_000,
    tick: { symbol: "EURUSD", bid: 1.0998, ask: 1.1, spread: 2 },
  };

  it("sizes 1% of 10,000 over a 200-tick stop at tick value 1 to 0.5 lots", () => {
    expect(computeVolume({ ...base, mode: "RISK_PCT", sl: 1.098, info: info() })).toBe(0.5);
    expect(computeVolume({ ...base, mode: "RISK_PCT", sl: 1.098, info: info({ volumeMin: 1 }) })).toBe(0);
    expect(computeVolume({ ...base, mode: "RISK_USD", riskText: "50", sl: 1.098, info: info() })).toBe(0.25);
  });

  it("needs symbol data, a stop and an entry to size by risk", () => {
    expect(computeVolume({ ...base, mode: "RISK_PCT", sl: 0, info: info() })).toBe(0);
    expect(computeVolume({ ...base, mode: "RISK_PCT", sl: 1.098, info: undefined })).toBe(0);
    expect(computeVolume({ ...base, mode: "RISK_PCT", sl: 1.098, tick: undefined, info: info() })).toBe(0);
    expect(computeVolume({ ...base, mode: "RISK_PCT", action: "LIMIT", entry: 0, sl: 1.098, info: info() })).toBe(0);
    expect(computeVolume({ ...base, mode: "RISK_PCT", action: "LIMIT", entry: 1.099, sl: 1.098, info: info() })).toBe(1);
  });

  it("takes the typed lots in the one-click form and in lots mode", () => {
    expect(computeVolume({ ...base, mode: "RISK_PCT", oneClick: true, sl: 0, info: info() })).toBe(0.1);
    expect(computeVolume({ ...base, mode: "LOTS", volumeText: "abc", sl: 0, info: info() })).toBe(0);
    expect(computeVolume({ ...base, mode: "LOTS", volumeText: "-1", sl: 0, info: info() })).toBe(0);
  });
});

describe("money and reward to risk", () => {
  it("counts ticks on the trade's side and rounds to cents", () => {
    expect(moneyAt("BUY", 1.1, 1.098, 0.5, 0.00001, 1)).toBe(-100);
    expect(moneyAt("SELL", 1.1, 1.098, 0.5, 0.00001, 1)).toBe(100);
    expect(moneyAt("BUY", 2650, 2650.123, 0.1, 0.01, 1)).toBe(1.23);
    expect(moneyAt("BUY", 1.1, 1.2, 0, 0.00001, 1)).toBe(0);
  });

  it("shows the share of equity and the ratio", () => {
    expect(moneyText(-100, 10_000)).toBe("-$100.00 (-1.00%)");
    expect(moneyText(200, 0)).toBe("+$200.00");
    expect(rewardRiskText(200, -100)).toBe("Reward : risk 2.00 : 1");
    expect(rewardRiskText(200, 50)).toBeNull();
    expect(rewardRiskText(null, -100)).toBeNull();
  });
});

describe("checks before sending", () => {
  const c = (over: Partial<CheckInput>): CheckInput => ({
    side: "BUY",
    action: "MARKET",
    entry: 0,
    sl: 0,
    tp: 0,
    volume: 0.1,
    mode: "LOTS",
    tick,
    restriction: null,
    ...over,
  });
  it.each<[Partial<CheckInput>, string | null]>([
    [{ restriction: "Market closed", volume: 0 }, "Market closed"],
    [{ action: "LIMIT" }, "Set an entry price for the pending order"],
    [{ action: "LIMIT", entry: 1.1002 }, "BUY LIMIT entry must be below the current ask"],
    [{ action: "LIMIT", entry: 1.2 }, "BUY LIMIT entry must be below the current ask"],
    [{ action: "STOP", entry: 1.1 }, "BUY STOP entry must be above the current ask"],
    [{ side: "SELL", action: "LIMIT", entry: 1.1 }, "SELL LIMIT entry must be above the current bid"],
    [{ side: "SELL", action: "STOP", entry: 1.1001 }, "SELL STOP entry must be below the current bid"],
    [{ action: "LIMIT", entry: 1.2, tick: null }, null],
    [{ sl: 1.1002 }, "Stop-loss must be below the market price"],
    [{ side: "SELL", sl: 1.1 }, "Stop-loss must be above the market price"],
    // Between bid and ask: a buy closes at the bid and a sell at the ask.
    [{ sl: 1.1001 }, "Stop-loss must be below the market price"],
    [{ sl: 1.1 }, "Stop-loss must be below the market price"],
    [{ side: "SELL", sl: 1.1001 }, "Stop-loss must be above the market price"],
    [{ side: "SELL", sl: 1.1002 }, "Stop-loss must be above the market price"],
    [{ side: "SELL", sl: 1.1003, tp: 1.09 }, null],
    [{ action: "LIMIT", entry: 1.09, sl: 1.095 }, "Stop-loss must be below the entry"],
    [{ tp: 1.1 }, "Take-profit must be above the market price"],
    [{ side: "SELL", action: "STOP", entry: 1.09, tp: 1.095 }, "Take-profit must be below the entry"],
    [{ volume: 0 }, "Enter a volume greater than 0."],
    [{ volume: 0, mode: "RISK_PCT" }, "Set a stop-loss to size the trade by risk."],
    [{ sl: 1.09, tp: 1.12 }, null],
  ])("%o → %s", (over, text) => {
    expect(preSendCheck(c(over))).toBe(text);
  });

  it("adds the way out when the Risk Guard wants a stop-loss", () => {
    expect(sendFailureText("Risk Guard requires a STOP-LOSS on every order")).toMatch(/Risk Guard Rules, or use the Regular form\.$/);
    expect(sendFailureText("MT5 ZeziziVE is not connected")).toBe("MT5 ZeziziVE is not connected");
  });

  // Only the refusal that turning off "Require stop-loss" would lift gets the hint.
  it.each([
    ["Risk Guard requires a stop-loss on every trade", true],
    ["EURUSD: risk guard REQUIRES A STOP LOSS on every trade", true],
    ["Risk Guard: a stop-loss is required on every order", true],
    ["The total open risk cap needs a stop-loss on every trade", false],
    ["Position #12 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first", false],
    ["Pending order #7 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first", false],
  ])("%s → hint %s", (text, hint) => {
    expect(sendFailureText(text)).toBe(hint ? text + STOP_RULE_HINT : text);
  });
});

describe("drafts from the chart", () => {
  const t: Tick = { symbol: "EURUSD", bid: 1.09998, ask: 1.1, spread: 2 };
  it.each([
    ["BUY", 1.10004, "MARKET"],
    ["BUY", 1.10006, "STOP"],
    ["BUY", 1.09994, "LIMIT"],
    ["SELL", 1.10004, "LIMIT"],
    ["SELL", 1.09992, "STOP"],
    ["SELL", 1.09995, "MARKET"],
  ] as const)("%s at %f → %s", (side, entry, action) => {
    expect(draftAction(side, entry, t, 0.00001)).toBe(action);
  });

  it("is a market order without a tick", () => {
    expect(draftAction("BUY", 1, undefined, 0.00001)).toBe("MARKET");
  });

  it("offers pending orders below the bid and above the ask, none between", () => {
    expect(menuOrders(1.09, t)).toEqual([{ side: "BUY", action: "LIMIT" }, { side: "SELL", action: "STOP" }]);
    expect(menuOrders(1.2, t)).toEqual([{ side: "SELL", action: "LIMIT" }, { side: "BUY", action: "STOP" }]);
    expect(menuOrders(1.09999, t)).toEqual([]);
  });
});

describe("price fields", () => {
  const p = precisionOf("EURUSD");
  it("accepts digits with one point, a comma counting as the point", () => {
    expect(cleanPriceText("1,1")).toBe("1.1");
    expect(cleanPriceText("1.1.1")).toBeNull();
    expect(cleanPriceText("1e5")).toBeNull();
    expect(cleanPriceText("")).toBe("");
  });

  it("steps a pip, ten with Shift, from the current price when empty, never below a pip", () => {
    expect(stepPrice(1.1, 1, false, 0, p)).toBe(1.1001);
    expect(stepPrice(1.1, -1, true, 0, p)).toBe(1.099);
    expect(stepPrice(0, 1, false, 1.2, p)).toBe(1.2001);
    expect(stepPrice(0.0001, -1, false, 0, p)).toBe(0.0001);
  });

  it("keeps stop distances when the entry moves", () => {
    // a staged buy with its stop 50 pips below the market switched to a limit 10 pips lower
    expect(shiftStops(1.095, 0, 1.1, 1.099, 5)).toEqual({ sl: 1.094, tp: 0 });
  });
});
