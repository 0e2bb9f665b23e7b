import { describe, expect, it } from "vitest";
import { barsFromList, packBars, unpackBars } from "./bars";
import { averageTrueRange } from "./detectors";
import {
  buildCandidates,
  keyLevels,
  NOT_ENOUGH_BARS,
  outcomeStats,
  rankSetups,
  runScan,
  simulateOutcome,
  trendLabel,
  type Outcome,
  type Report,
  type SetupReport,
  type Stats,
} from "./scan";
import { demandZoneRows, ohlc } from "./testbars";
import type { Bar, Signal } from "./types";

type Row = [number, number, number, number];
const DAY = 86400;

// ---------------------------------------------------------------------------
// Packing

describe("packed bars", () => {
  it("round-trips bars and ignores a trailing partial group", () => {
    const bars = ohlc([[1, 2, 0.5, 1.5], [1.5, 3, 1, 2.5]], 60, 1000);
    const packed = packBars(bars);
    expect(Array.from(packed)).toEqual([1000, 1, 2, 0.5, 1.5, 1060, 1.5, 3, 1, 2.5]);
    const withTail = Float64Array.from([...packed, 9, 9, 9]);
    const back = unpackBars(withTail);
    expect(back.length).toBe(2);
    expect(Array.from(back.close)).toEqual([1.5, 2.5]);
    expect(Array.from(back.time)).toEqual([1000, 1060]);
  });
});

// ---------------------------------------------------------------------------
// Outcome simulation

function signalAt0(direction: "long" | "short", entry: number, stop: number, expiryBars = 40): Signal {
  return {
    setup: "SMC",
    direction,
    index: 0,
    entry,
    stop,
    zone: { top: entry, bottom: entry, fromIndex: 0 },
    expiryBars,
    note: "",
    time: 0,
    nextLevel: null,
  };
}

/** The signal bar closes at `close`; the rows are the bars after it. */
function after(close: number, rows: Row[]): ReturnType<typeof barsFromList> {
  return barsFromList(ohlc([[close, close, close, close], ...rows]));
}

const quietAt = (p: number): Row => [p, p + 0.1, p - 0.1, p];

describe("outcome simulation", () => {
  const long = signalAt0("long", 100, 99);
  const short = signalAt0("short", 100, 101);

  it.each<[string, Signal, Row[], number | null, number, Partial<Outcome>]>([
    ["a bullish bar is walked low then high: fill, then target", long, [[100.5, 102.5, 99.8, 102]], 102, 0,
      { outcome: "win", fillIndex: 1, exitIndex: 1, r: 2 }],
    ["a bar with close equal to open is walked low first too", long, [[101, 102.5, 99.8, 101]], 102, 0,
      { outcome: "win", fillIndex: 1, exitIndex: 1 }],
    ["a bearish bar is walked high first: the target before the fill is a miss", long, [[102, 102.5, 99.8, 100.5]], 102, 0,
      { outcome: "missed", fillIndex: null, exitIndex: null, r: 0, target: 102 }],
    ["a target at or behind the signal close never misses", signalAt0("long", 100, 99, 2), [[102, 102.5, 100.2, 101], quietAt(100.5)], 100.5, 0,
      { outcome: "expired", fillIndex: null }],
    ["a long filled at a low that is also through the stop loses on the fill bar", long, [[100, 100.5, 98.5, 99]], 102, 0,
      { outcome: "loss", fillIndex: 1, exitIndex: 1, r: -1 }],
    ["a short filled at a high whose ask reaches the stop loses on the fill bar", short, [[100.5, 100.6, 99.9, 100]], 98, 0.5,
      { outcome: "loss", fillIndex: 1, exitIndex: 1, r: -1 }],
    ["with a spread a long does not fill while the ask stays above the entry", long, [[100, 100.5, 99.7, 100.3]], 102, 0.5,
      { outcome: "open", fillIndex: null }],
    ["with a spread a long fills on the ask and stops on the bare bid", long, [[100, 100.5, 99.5, 100.3], [100.3, 100.4, 99, 99.2]], 102, 0.5,
      { outcome: "loss", fillIndex: 1, exitIndex: 2 }],
    ["a short fills on the bare high and wins when low plus spread reaches the target", short, [[99.5, 100, 99.6, 99.8], [99.8, 99.9, 97.5, 97.7]], 98, 0.5,
      { outcome: "win", fillIndex: 1, exitIndex: 2, r: 2 }],
    ["a short's target is not reached while the low plus spread stays above it", short, [[99.5, 100, 99.6, 99.8], [99.8, 99.9, 97.6, 97.7]], 98, 0.5,
      { outcome: "open", fillIndex: 1, exitIndex: null, r: 0 }],
    ["a first fill on bar index + expiryBars is a fill, not expired", signalAt0("long", 100, 99, 3),
      [quietAt(100.5), quietAt(100.5), [100.5, 100.6, 99.9, 100.2]], 102, 0, { outcome: "open", fillIndex: 3 }],
    ["no fill by bar index + expiryBars expires there", signalAt0("long", 100, 99, 3),
      [quietAt(100.5), quietAt(100.5), quietAt(100.5), [100.5, 100.6, 99.9, 100.2]], 102, 0,
      { outcome: "expired", fillIndex: null, exitIndex: null }],
    ["a null target", long, [[100.5, 102.5, 99.8, 102]], null, 0, { outcome: "no_target", target: null, fillIndex: null }],
    ["no risk", signalAt0("long", 100, 100), [[100.5, 102.5, 99.8, 102]], 102, 0, { outcome: "no_target", target: 102 }],
  ])("%s", (_label, signal, rows, target, spread, expected) => {
    const close = signal.direction === "long" ? 100.5 : 99.5;
    expect(simulateOutcome(after(close, rows), signal, target, spread)).toMatchObject(expected);
  });

  it.each([
    ["long", signalAt0("long", 100, 99), [100, 100.2, 99.9, 100] as Row, 99.6, 0, -0.4],
    ["short, exiting at close plus spread", signalAt0("short", 100, 101), [100.1, 100.2, 99.9, 100] as Row, 99.9, 0.25, -0.15],
  ])("a %s untouched for 200 bars after the fill times out at that bar's close", (_label, signal, fillBar, exitClose, spread, r) => {
    const long = signal.direction === "long";
    const hold: Row = long ? [100.3, 100.4, 100.2, 100.3] : [99.6, 99.7, 99.6, 99.6];
    const rows: Row[] = [fillBar, ...Array.from({ length: 199 }, () => hold), [exitClose, exitClose, exitClose, exitClose], hold];
    const got = simulateOutcome(after(long ? 100.5 : 99.5, rows), signal, long ? 103 : 97, spread);
    expect(got).toMatchObject({ outcome: "timeout", fillIndex: 1, exitIndex: 201 });
    expect(got.r).toBeCloseTo(r, 12);
  });
});

// ---------------------------------------------------------------------------
// Statistics

describe("statistics", () => {
  const o = (outcome: Outcome["outcome"], r = 0, filled = true): Outcome => ({
    outcome,
    target: 1,
    fillIndex: filled ? 1 : null,
    exitIndex: filled && outcome !== "open" ? 2 : null,
    r,
  });

  it.each<[string, Outcome[], Partial<Stats>]>([
    ["no closed trade", [o("open"), o("expired", 0, false), o("no_target", 0, false)],
      { signals: 3, trades: 1, open: 1, noTarget: 1, winRate: null, avgR: null, totalR: 0, profitFactor: null, lowSample: true, maxLosingStreak: 0 }],
    ["no losing R", [o("win", 2), o("win", 1.5)],
      { trades: 2, wins: 2, winRate: 1, avgR: 1.75, totalR: 3.5, profitFactor: null }],
    ["a timeout at 0 R resets the streak", [o("loss", -1), o("loss", -1), o("timeout", 0), o("loss", -1)],
      { losses: 3, timeouts: 1, maxLosingStreak: 2, winRate: 0, avgR: -0.75, profitFactor: 0 }],
    ["a negative timeout extends the streak and adds to the gross loss", [o("win", 2), o("loss", -1), o("timeout", -0.5), o("loss", -1)],
      { wins: 1, losses: 2, timeouts: 1, maxLosingStreak: 3, totalR: -0.5, profitFactor: 2 / 2.5, winRate: 0.25 }],
    ["an open trade between losses does not break the streak", [o("loss", -1), o("open"), o("loss", -1)],
      { trades: 3, open: 1, losses: 2, maxLosingStreak: 2 }],
  ])("%s", (_label, outcomes, expected) => {
    expect(outcomeStats(outcomes)).toMatchObject(expected);
  });

  it("lists its members in the reported order and calls under 20 closed trades a small sample", () => {
    const nineteen = outcomeStats(Array.from({ length: 19 }, () => o("win", 1)));
    expect(Object.keys(nineteen)).toEqual([
      "signals", "trades", "wins", "losses", "timeouts", "open", "noTarget",
      "winRate", "avgR", "totalR", "profitFactor", "maxLosingStreak", "lowSample",
    ]);
    expect(nineteen.lowSample).toBe(true);
    expect(outcomeStats(Array.from({ length: 20 }, () => o("win", 1))).lowSample).toBe(false);
  });
});

// ---------------------------------------------------------------------------
// Ranking and candidates

function setupReport(setup: SetupReport["setup"], avgR: number | null, lowSample: boolean, active: Signal[] = []): SetupReport {
  const stats = { ...outcomeStats([]), avgR, lowSample };
  const win = { from: 0, complete: true, fixed: stats, level: stats };
  return { setup, month: win, year: win, active, recent: [] };
}

describe("ranking", () => {
  it.each<[string, SetupReport[], string[]]>([
    ["real samples first, then the higher average R",
      [setupReport("SMC", 1.5, true), setupReport("ICT", 0.2, false), setupReport("SUPPLY_DEMAND", 0.4, false)],
      ["SUPPLY_DEMAND", "ICT", "SMC"]],
    ["a null average counts as the lowest; ties keep the requested order",
      [setupReport("TRENDLINE", null, true), setupReport("SMC", -3, true), setupReport("ICT", null, true), setupReport("SUPPLY_DEMAND", -3, true)],
      ["SMC", "SUPPLY_DEMAND", "TRENDLINE", "ICT"]],
  ])("%s", (_label, setups, ranked) => {
    expect(rankSetups(setups)).toEqual(ranked);
  });
});

describe("candidates", () => {
  const bars = barsFromList(ohlc(Array.from({ length: 20 }, (): Row => [100, 100.5, 99.5, 100]), 60, 5000));
  const atr = new Float64Array(20).fill(2);
  const waiting = (index: number, entry: number, from: number): Signal => ({
    ...signalAt0("long", entry, entry - 1),
    index,
    zone: { top: entry, bottom: entry - 1, fromIndex: from },
  });

  it("takes the last three waiting signals per setup, nearest to price first", () => {
    const report: Report = {
      rr: 2,
      bars: { count: 20, from: 5000, to: 6140 },
      setups: [
        setupReport("SMC", null, true, [waiting(2, 90, 1), waiting(5, 99, 4), waiting(8, 96, 7), waiting(9, 97, 8)]),
        setupReport("ICT", null, true, [waiting(15, 99, 14)]),
      ],
    };
    const got = buildCandidates(report, bars, atr);
    expect(got.map((c) => [c.id, c.signal.index, c.distanceAtr])).toEqual([
      ["C1", 5, 0.5],
      ["C2", 15, 0.5], // as near as C1: kept after it
      ["C3", 9, 1.5],
      ["C4", 8, 2],
    ]);
    expect(got[0]).toMatchObject({ ageBars: 14, riskAtr: 0.5, fixedTarget: 101, zoneFromTime: 5000 + 4 * 60 });
  });
});

// ---------------------------------------------------------------------------
// Key levels and trend labels

describe("key levels", () => {
  // Entry: a rising staircase (no swings); ten hourly bars on Friday 2 January
  // 1970 (week 0), then Monday 5th and Tuesday 6th (week 1). Last close 111.5.
  const entryList: Bar[] = [
    ...Array.from({ length: 10 }, (_, i) => ({ time: DAY + i * 3600, open: 100.5 + i, high: 101 + i, low: 100 + i, close: 100.5 + i })),
    { time: 4 * DAY, open: 110.5, high: 111, low: 110, close: 110.5 },
    { time: 5 * DAY, open: 111.5, high: 112, low: 111, close: 111.5 },
  ];
  const entry = barsFromList(entryList);
  // Bias: four falling peaks above price, none swept; flat lows make no swing low.
  const biasHighs = [112, 112.5, 113, 130, 113, 112.5, 112, 125, 112, 111.9, 111.8, 120, 111.7, 111.6, 111.5, 118, 111.4, 111.3, 111.2];
  const bias = barsFromList(biasHighs.map((h, i) => ({ time: i * DAY, open: 60, high: h, low: 50, close: 60 })));
  // Higher timeframe: one swing high (115) and one swing low (105).
  const htfRows: Row[] = [
    [107, 108, 106.5, 107], [107, 109, 106.5, 108], [108, 110, 106.5, 109], [109, 115, 106.5, 110], [110, 110, 106.5, 109],
    [109, 109, 106.5, 108], [108, 108, 105, 107], [107, 107.5, 106, 107], [107, 107, 106, 106.5], [106.5, 106.5, 106, 106.2],
  ];
  const htf = barsFromList(ohlc(htfRows, 4 * 3600));
  const atrOf = (a: number) => new Float64Array(entry.length).fill(a);

  it("gathers swing and previous-period levels and merges those within 0.15 ATR", () => {
    expect(keyLevels(entry, htf, bias, atrOf(4))).toEqual([
      { id: "L1", price: 125, label: "Bias swing high" },
      { id: "L2", price: 120, label: "Bias swing high" },
      { id: "L3", price: 118, label: "Bias swing high" },
      { id: "L4", price: 115, label: "HTF swing high" },
      { id: "L5", price: 111, label: "Previous day high" },
      { id: "L6", price: 110, label: "Previous day low · Previous week high" },
      { id: "L7", price: 105, label: "HTF swing low" },
      { id: "L8", price: 100, label: "Previous week low" },
    ]);
  });

  it("keeps a cluster at its first (highest) price and each label once", () => {
    const got = keyLevels(entry, htf, bias, atrOf(16)); // merge distance 2.4
    expect(got.map((l) => [l.price, l.label])).toEqual([
      [125, "Bias swing high"],
      [120, "Bias swing high"],
      [115, "HTF swing high"],
      [111, "Previous day high · Previous day low · Previous week high"],
      [105, "HTF swing low"],
      [100, "Previous week low"],
    ]);
  });

  it("merges levels exactly 0.15 ATR apart", () => {
    const got = keyLevels(entry, htf, bias, atrOf(20 / 3)); // merge distance 1
    expect(got.find((l) => l.price === 111)?.label).toBe("Previous day high · Previous day low · Previous week high");
    expect(got.find((l) => l.price === 110)).toBeUndefined();
  });

  it("adds nothing from a timeframe with fewer than 10 bars and calls its trend unclear", () => {
    const nine = barsFromList(ohlc(htfRows.slice(0, 9), 4 * 3600));
    const labels = keyLevels(entry, nine, barsFromList([]), atrOf(4)).map((l) => l.label);
    expect(labels.some((l) => l.startsWith("HTF") || l.startsWith("Bias"))).toBe(false);
    expect(trendLabel(nine)).toBe("unclear");
  });

  it.each<[string, Row[], string]>([
    ["a break of a swing low", [[96, 97, 95, 96], [96, 96.5, 94, 95], [95, 95.5, 93, 94], [94, 94.5, 90, 92], [92, 94.5, 92, 94],
      [94, 95, 93, 94.5], [94.5, 95, 94, 94.2], [94.2, 94.5, 88, 89], [89, 89.5, 87, 88], [88, 88.5, 86, 87]], "down"],
    ["no break yet", Array.from({ length: 10 }, (): Row => [1, 1, 1, 1]), "unclear"],
  ])("the trend label after %s", (_label, rows, label) => {
    expect(trendLabel(barsFromList(ohlc(rows)))).toBe(label);
  });
});

// ---------------------------------------------------------------------------
// The whole request

/**
 * Daily bars: the demand zone of the detector tests (signal at bar 17, entry
 * 100.25, stop 99.66), a drift back that fills it at bar 25 with a low of
 * 100.2, and a push to 101.6 at bar 26 that reaches the 2 R target (101.43).
 */
function demandHistory(): Bar[] {
  const rows: Row[] = [
    ...demandZoneRows(),
    ...Array.from({ length: 5 }, (): Row => [102, 102.5, 101.5, 102]),
    [102, 102.25, 101.25, 101.5],
    [101.5, 101.75, 100.75, 101],
    [101, 101.25, 100.2, 100.5],
    [100.5, 101.6, 100.4, 101.5],
    ...Array.from({ length: 33 }, (): Row => [101.5, 102, 101, 101.5]),
  ];
  return ohlc(rows, DAY);
}

// An hourly higher timeframe, all before the signal, whose last complete bar trends down.
const downTrend: Row[] = [
  [96, 97, 95, 96], [96, 96.5, 94, 95], [95, 95.5, 93, 94], [94, 94.5, 90, 92], [92, 94.5, 92, 94], [94, 95, 93, 94.5],
  [94.5, 95, 94, 94.2], [94.2, 94.5, 88, 89], [89, 89.5, 87, 88], [88, 88.5, 86, 87], [87, 87.5, 85, 86],
];

describe("the scan request", () => {
  const scan = (opts: { setups?: string[]; spread?: number; htf?: Bar[]; entry?: Bar[] } = {}) =>
    runScan({
      setups: opts.setups,
      spread: opts.spread,
      entry: packBars(opts.entry ?? demandHistory()),
      htf: packBars(opts.htf ?? []),
      bias: packBars([]),
    });

  it("backtests the demand zone to a 2 R win and reports it as the only closed trade", () => {
    const { report, ranked, candidates, levels, context } = scan();
    expect(report.rr).toBe(2);
    expect(report.bars).toEqual({ count: 60, from: 0, to: 59 * DAY });
    expect(report.setups.map((s) => s.setup)).toEqual(["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"]);
    const sd = report.setups[2];
    expect(sd.active).toEqual([]);
    expect(sd.recent).toHaveLength(1);
    expect(sd.recent[0].fixed).toMatchObject({ outcome: "win", fillIndex: 25, exitIndex: 26 });
    expect(sd.recent[0].fixed.r).toBeCloseTo(2, 9);
    expect(sd.recent[0].level).toMatchObject({ outcome: "no_target", target: null });
    // The signal (day 17) is inside the year but before the month (from day 29).
    expect(sd.month).toMatchObject({ from: 29 * DAY, complete: true, fixed: { signals: 0 } });
    expect(sd.year).toMatchObject({ from: 59 * DAY - 365 * DAY, complete: false });
    expect(sd.year.fixed).toMatchObject({ signals: 1, trades: 1, wins: 1, winRate: 1, lowSample: true });
    expect(sd.year.level).toMatchObject({ signals: 1, trades: 0, noTarget: 1, winRate: null });
    expect(ranked).toEqual(["SUPPLY_DEMAND", "SMC", "ICT", "TRENDLINE"]);
    expect(candidates).toEqual([]);
    expect(levels).toEqual([
      { id: "L1", price: 102.5, label: "Entry swing high" },
      // The flat top after the push is a swing high too (bar 27).
      { id: "L2", price: 102, label: "Entry swing high · Previous day high · Previous week high" },
      { id: "L3", price: 101, label: "Previous day low · Previous week low" },
      { id: "L4", price: 100.2, label: "Entry swing low" },
    ]);
    expect(context).toMatchObject({ price: 101.5, lastTime: 59 * DAY, trend: { entry: "unclear", htf: "unclear", bias: "unclear" } });
    expect(context.atr).toBeCloseTo(1.0015392469, 9);
  });

  it("with a spread of 0.1 the zone never fills and waits as the one candidate", () => {
    const { report, candidates } = scan({ setups: ["SUPPLY_DEMAND"], spread: 0.1 });
    expect(report.setups[0].recent).toEqual([]);
    expect(report.setups[0].active.map((s) => s.index)).toEqual([17]);
    const atr = averageTrueRange(unpackBars(packBars(demandHistory())))[59];
    expect(candidates).toHaveLength(1);
    const [c] = candidates;
    expect(c).toMatchObject({ id: "C1", ageBars: 42, zoneFromTime: 14 * DAY });
    expect(c.distanceAtr).toBeCloseTo(1.25 / atr, 12);
    expect(c.riskAtr).toBeCloseTo((100.25 - c.signal.stop) / atr, 12);
    expect(c.fixedTarget).toBeCloseTo(100.25 + 2 * (100.25 - c.signal.stop), 12);
  });

  it.each([
    ["exactly 10 higher bars apply no filter", 10, 1],
    ["11 higher bars trending down drop the long", 11, 0],
  ])("%s", (_label, count, signals) => {
    const { report } = scan({ setups: ["SUPPLY_DEMAND"], htf: ohlc(downTrend.slice(0, count), 3600) });
    expect(report.setups[0].year.fixed.signals).toBe(signals);
  });

  it.each([
    ["reaches back exactly to its start", 30 * DAY, true],
    ["is one second shorter", 30 * DAY - 1, false],
  ])("a month window is complete when the history %s", (_label, lastTime, complete) => {
    const entry = ohlc(Array.from({ length: 50 }, (): Row => [1, 1, 1, 1]), 3600);
    entry[49].time = lastTime;
    expect(scan({ entry, setups: ["SMC"] }).report.setups[0].month.complete).toBe(complete);
  });

  it("with no setups still gives the levels and the context", () => {
    const got = scan({ setups: [] });
    expect(got.report.setups).toEqual([]);
    expect(got.ranked).toEqual([]);
    expect(got.candidates).toEqual([]);
    expect(got.levels).toHaveLength(4);
    expect(got.context.price).toBe(101.5);
  });

  it.each([
    ["fewer than 50 entry bars", { entry: demandHistory().slice(0, 49) }, NOT_ENOUGH_BARS],
    ["an unknown setup", { setups: ["SMC", "WEDGE"] }, /Unknown setup "WEDGE"/],
  ])("fails for %s", (_label, opts, message) => {
    expect(() => scan(opts)).toThrow(message);
  });

  it("finds nothing in a flat history", () => {
    const flat = ohlc(Array.from({ length: 80 }, (): Row => [1, 1, 1, 1]), 900);
    const got = scan({ entry: flat });
    expect(got.report.setups.every((s) => s.year.fixed.signals === 0)).toBe(true);
    expect(got.candidates).toEqual([]);
    expect(got.context.atr).toBe(0);
  });
});
