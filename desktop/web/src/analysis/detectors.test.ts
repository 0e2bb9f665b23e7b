import { describe, expect, it } from "vitest";
import { barsFromList } from "./bars";
import {
  acceptSignal,
  alignTrend,
  averageTrueRange,
  dedupeSignals,
  findSwings,
  inKillZone,
  isIntraday,
  marketStructure,
  medianInterval,
  newYorkOffsetHours,
  nextLiquidityLevel,
  runDetector,
  scanContext,
} from "./detectors";
import { demandZoneRows, handContext, mirror, ohlc, swing } from "./testbars";
import type { Bar, Signal, StructureEvent } from "./types";

type Row = [number, number, number, number];

/** Bars whose lows sit far below every high, so only the highs make swings of interest. */
function fromHighs(highs: number[]): Bar[] {
  return highs.map((h, i) => ({ time: i * 60, open: h - 1, high: h, low: h - 2, close: h - 1 }));
}

const utc = (iso: string) => Date.parse(iso) / 1000;

describe("average true range", () => {
  it("runs a mean over the first 14 true ranges, then smooths by 13/14", () => {
    const rows: Row[] = [
      [9, 10, 8, 9], // TR 2 (high - low)
      [9, 12, 9, 11], // TR 3: high - previous close
      [11, 11, 10.5, 10.75], // TR 0.5
    ];
    const atr = averageTrueRange(barsFromList(ohlc(rows)));
    expect(Array.from(atr)).toEqual([2, 2.5, (2.5 * 2 + 0.5) / 3]);

    // A gap: the previous close lies outside the bar, so the true range reaches it.
    const gap = averageTrueRange(barsFromList(ohlc([[10, 10.5, 9.5, 10], [13, 13.5, 12.5, 13]])));
    expect(gap[1]).toBe((1 + 3.5) / 2);

    // Fourteen bars of TR 1 then a bar of TR 15: (1 * 13 + 15) / 14 = 2.
    const flat = ohlc([...Array.from({ length: 14 }, (): Row => [100, 100.5, 99.5, 100]), [100, 107.5, 92.5, 100]]);
    const smoothed = averageTrueRange(barsFromList(flat));
    expect(smoothed[13]).toBe(1);
    expect(smoothed[14]).toBe(2);
  });
});

describe("swings", () => {
  it("takes the earlier of two equal highs three bars apart, never the later", () => {
    const s = findSwings(barsFromList(fromHighs([1, 2, 3, 5, 4, 3, 5, 2, 1, 0.5, 0.4]))).filter((x) => x.kind === "high");
    expect(s.map((x) => [x.index, x.price, x.confirmedAt])).toEqual([[3, 5, 6]]);
  });

  it("never makes a swing of the first or last three bars", () => {
    // The extremes sit at indexes 2 and n - 3; the inner bars rise steadily.
    const highs = [1, 2, 9, 3, 4, 5, 6, 7, 9.5, 8, 8.5];
    const bars = barsFromList(fromHighs(highs));
    expect(findSwings(bars).filter((x) => x.kind === "high")).toEqual([]);
    for (const s of findSwings(bars)) expect(s.confirmedAt).toBeLessThanOrEqual(bars.length - 1);
  });

  it("lists a bar that is both, high first, and marks the first bar strictly beyond each", () => {
    const rows: Row[] = [
      [10, 10.5, 9.5, 10],
      [10, 10.6, 9.4, 10],
      [10, 10.7, 9.3, 10],
      [10, 12, 8, 10], // outside bar: swing high 12 and swing low 8
      [10, 11, 9, 10],
      [10, 11.5, 8.5, 10],
      [10, 12, 8, 10], // equal extremes: no sweep
      [10, 11, 8.5, 10],
      [10, 12.5, 9, 10], // first high above 12
      [10, 11, 7.5, 10], // first low below 8
    ];
    const s = findSwings(barsFromList(ohlc(rows)));
    expect(s.map((x) => [x.kind, x.index, x.price, x.sweptAt])).toEqual([
      ["high", 3, 12, 8],
      ["low", 3, 8, 9],
    ]);
  });

  it("keeps Infinity for a swing nothing exceeds", () => {
    const s = findSwings(barsFromList(fromHighs([1, 2, 3, 9, 3, 2, 1, 2, 3]))).filter((x) => x.kind === "high");
    expect(s).toHaveLength(1);
    expect(s[0].sweptAt).toBe(Infinity);
  });
});

describe("market structure", () => {
  const closes = (cs: number[]) => barsFromList(cs.map((c, i) => ({ time: i, open: c, high: c, low: c, close: c })));

  it("labels the first break BOS, a reversal CHOCH and a continuation BOS", () => {
    const bars = closes([10, 10, 10, 10, 8, 10, 10, 10, 12, 12, 13, 14]);
    const swings = [swing("low", 0, 9), swing("high", 4, 11), swing("high", 6, 12.5)];
    const { events, trend } = marketStructure(bars, swings);
    expect(events.map((e) => [e.index, e.kind, e.direction, e.swing.index])).toEqual([
      [4, "BOS", "short", 0], // watched from bar 3, its confirmation
      [8, "CHOCH", "long", 4],
      [10, "BOS", "long", 6],
    ]);
    expect(Array.from(trend)).toEqual([0, 0, 0, 0, -1, -1, -1, -1, 1, 1, 1, 1]);
  });

  it("records only the long event when a close breaks both, and keeps the low watched", () => {
    // A swing low above the swing high: a close of 11 is beyond both.
    const bars = closes([10, 10, 10, 11, 11.5, 11.5]);
    const { events, trend } = marketStructure(bars, [swing("high", 0, 10), swing("low", 0, 12)]);
    expect(events.map((e) => [e.index, e.kind, e.direction])).toEqual([
      [3, "BOS", "long"],
      [4, "CHOCH", "short"],
    ]);
    expect(Array.from(trend)).toEqual([0, 0, 0, 1, -1, -1]);
  });

  it("takes swings by confirmation, a later one replacing the one watched", () => {
    const bars = closes([10, 10, 10, 10, 10, 10, 10, 11.5, 11.5]);
    // The high at 11 is replaced by the high at 12 once that one is confirmed at bar 6.
    const { events } = marketStructure(bars, [swing("high", 1, 11), swing("high", 3, 12)]);
    expect(events).toEqual([]);
  });
});

describe("higher-timeframe trend", () => {
  it("uses the last higher bar that is complete: the one before the latest opened", () => {
    const htfTime = Float64Array.from([0, 100, 200, 300]);
    const htfTrend = Int8Array.from([1, -1, 1, -1]);
    const entryTime = Float64Array.from([50, 100, 150, 200, 250, 350]);
    expect(Array.from(alignTrend(entryTime, htfTime, htfTrend))).toEqual([0, 1, 1, -1, -1, 1]);
  });
});

describe("intraday test", () => {
  const spaced = (gaps: number[]) => barsFromList(gaps.reduce<Bar[]>((acc, g) => {
    const t = acc.length ? acc[acc.length - 1].time + g : 0;
    acc.push({ time: t, open: 1, high: 1, low: 1, close: 1 });
    return acc;
  }, [{ time: 0, open: 1, high: 1, low: 1, close: 1 }]));

  it.each([
    ["M15 bars", Array(60).fill(900), 900, true],
    ["H4 bars: exactly four hours is not intraday", Array(60).fill(14400), 14400, false],
    ["the element at floor(n / 2) of the sorted gaps", [100, 300, 200, 400], 300, true],
    ["two bars", [60], Infinity, false],
    // 300 short gaps, then the last 200: 99 short and 101 of four hours.
    ["only the last 200 gaps count", [...Array(399).fill(900), ...Array(101).fill(14400)], 14400, false],
  ])("%s", (_label, gaps, median, intraday) => {
    const bars = spaced(gaps as number[]);
    expect(medianInterval(bars)).toBe(median);
    expect(isIntraday(bars)).toBe(intraday);
  });
});

describe("New York kill zones", () => {
  it.each([
    ["2026-03-08T06:59:59Z", -5],
    ["2026-03-08T07:00:00Z", -4],
    ["2026-11-01T05:59:59Z", -4],
    ["2026-11-01T06:00:00Z", -5],
    ["2027-03-14T07:00:00Z", -4], // second Sunday when the 1st is a Monday
    ["2027-11-07T05:00:00Z", -4], // first Sunday on the 7th
  ])("offset at %s is %d hours", (iso, hours) => {
    expect(newYorkOffsetHours(utc(iso))).toBe(hours);
  });

  it.each([
    // New York time of the bar, summer (UTC-4) and winter (UTC-5).
    ["2026-07-15T05:59:00Z", false], // 01:59
    ["2026-07-15T06:00:00Z", true], // 02:00
    ["2026-07-15T08:59:00Z", true], // 04:59
    ["2026-07-15T09:00:00Z", false], // 05:00
    ["2026-07-15T10:59:00Z", false], // 06:59
    ["2026-07-15T11:00:00Z", true], // 07:00
    ["2026-07-15T13:59:00Z", true], // 09:59
    ["2026-07-15T14:00:00Z", false], // 10:00
    ["2026-01-15T07:00:00Z", true], // 02:00 in winter
    ["2026-01-15T06:59:00Z", false], // 01:59 in winter
  ])("UTC %s in a kill zone: %s (server clock two hours ahead)", (iso, inside) => {
    expect(inKillZone(utc(iso) + 7200, 7200)).toBe(inside);
  });
});

describe("accepting a raw signal", () => {
  // Bar 1 closes at 100 with an ATR of 1.
  const ctx = handContext(ohlc([[100, 101, 99, 100], [100, 101, 99, 100], [100, 101, 99, 100]]), { swings: [] });
  const raw = (direction: "long" | "short", entry: number, stop: number) => ({
    setup: "SMC" as const,
    direction,
    index: 1,
    entry,
    stop,
    zone: { top: entry, bottom: stop, fromIndex: 0 },
    expiryBars: 40,
    note: "n",
  });

  it.each([
    ["a long 0.1 ATR stop moves out to 0.25 ATR", raw("long", 99, 98.9), 98.75],
    ["a short 0.1 ATR stop moves out to 0.25 ATR", raw("short", 101, 101.1), 101.25],
    ["a stop on the entry moves out too", raw("long", 99, 99), 98.75],
    ["a stop exactly 4 ATR away stays", raw("long", 99, 95), 95],
    ["a stop 4.01 ATR away is dropped", raw("long", 99, 94.99), null],
    ["a long entry at the close is dropped", raw("long", 100, 99), null],
    ["a long entry above the close is dropped", raw("long", 100.5, 99), null],
    ["a short entry at the close is dropped", raw("short", 100, 101), null],
    ["a long stop 0.1 ATR above its entry moves out below it", raw("long", 99, 99.1), 98.75],
    ["a short stop 0.1 ATR below its entry moves out above it", raw("short", 101, 100.9), 101.25],
    ["a long stop 0.5 ATR above its entry is dropped", raw("long", 99, 99.5), null],
    ["a short stop 0.5 ATR below its entry is dropped", raw("short", 101, 100.5), null],
  ])("%s", (_label, signal, stop) => {
    const got = acceptSignal(ctx, signal);
    if (stop === null) expect(got).toBeNull();
    else expect(got).toMatchObject({ stop, time: 60, nextLevel: null, entry: signal.entry });
  });

  it("drops every signal where the ATR is 0", () => {
    const flat = handContext(ohlc([[100, 101, 99, 100], [100, 101, 99, 100]]), { atr: 0, swings: [] });
    expect(acceptSignal(flat, raw("long", 99, 98))).toBeNull();
  });

  it("takes the nearest untouched swing at least 1 R out as the next level", () => {
    const swings = [
      swing("high", 0, 101.5), // under 1 R from an entry of 100 with risk 2
      swing("high", 1, 104), // confirmed at 4, after the signal bar
      swing("high", 0, 103, 2), // swept at bar 2, by the signal bar
      swing("high", 0, 102.5, 5), // swept only after it: still a target
      swing("high", 0, 102), // exactly 1 R: counts
      swing("high", 0, 106),
      swing("low", 0, 95),
      swing("low", 0, 97),
    ];
    expect(nextLiquidityLevel(swings, 3, "long", 100, 2)).toBe(102);
    expect(nextLiquidityLevel(swings.filter((s) => s.price !== 102), 3, "long", 100, 2)).toBe(102.5);
    expect(nextLiquidityLevel(swings, 3, "short", 100, 3)).toBe(97);
    expect(nextLiquidityLevel(swings, 3, "short", 100, 3.5)).toBe(95);
    expect(nextLiquidityLevel(swings, 3, "short", 100, 6)).toBeNull();
  });
});

describe("SMC detector", () => {
  const rows: Row[] = [
    [103, 104, 102, 103],
    [103, 104.5, 102.5, 104],
    [104, 105, 103, 104.5], // the broken swing high, 105
    [104.5, 104.6, 101, 101.5],
    [100.8, 101, 99, 99.2], // last bearish bar before the low: the order block
    [99.2, 100, 98, 99.8], // lowest low
    [99.8, 102, 99.5, 101.8],
    [101.8, 104.5, 101.5, 104.4],
    [104.4, 106.5, 104.2, 106], // closes above 105
  ];
  const event = (kind: "BOS" | "CHOCH", direction: "long" | "short", price: number): StructureEvent => ({
    index: 8,
    kind,
    direction,
    swing: swing(direction === "long" ? "high" : "low", 2, price),
  });

  it.each([
    ["BOS", "long", "Break of structure up; entry on the return to the bullish order block", 101, 98.9, 99],
    ["CHOCH", "short", "Change of character down; entry on the return to the bearish order block", 99, 101.1, 101],
  ] as const)("%s %s takes the last opposite bar before the extreme", (kind, dir, note, entry, stop, other) => {
    const bars = dir === "long" ? ohlc(rows) : mirror(ohlc(rows), 200);
    const ctx = handContext(bars, { events: [event(kind, dir, dir === "long" ? 105 : 95)], swings: [] });
    const [s, ...rest] = runDetector(ctx, "SMC");
    expect(rest).toEqual([]);
    expect(s.entry).toBeCloseTo(entry, 12);
    expect(s.stop).toBeCloseTo(stop, 12);
    expect(s).toMatchObject({ setup: "SMC", direction: dir, index: 8, expiryBars: 40, note, time: 480 });
    expect(s.zone.fromIndex).toBe(4);
    expect(dir === "long" ? s.zone.bottom : s.zone.top).toBeCloseTo(other, 12);
  });

  // Lows fall to index 8 and rise after it; every bar is bullish but the one at `bearish`.
  function staircase(bearish: number): Bar[] {
    return Array.from({ length: 14 }, (_, i) => {
      const low = 100 + Math.abs(8 - i);
      const high = i === 13 ? 112 : low + 1.5;
      const up = i !== bearish;
      return { time: i * 60, open: up ? low + 0.25 : high - 0.25, high, low, close: i === 13 ? 111 : up ? high - 0.25 : low + 0.25 };
    });
  }

  it.each([
    ["the extreme bar itself when it is bearish", 8, 8],
    ["five bars before the extreme", 3, 3],
    ["not six bars before: the extreme stands in", 2, 8],
    ["none at all: the extreme stands in", -1, 8],
  ])("order block search reaches %s", (_label, bearish, from) => {
    const ctx = handContext(staircase(bearish), {
      events: [{ index: 13, kind: "BOS", direction: "long", swing: swing("high", 1, 110) }],
      swings: [],
    });
    const [s] = runDetector(ctx, "SMC");
    expect(s.zone.fromIndex).toBe(from);
    expect(s.entry).toBe(100 + Math.abs(8 - from) + 1.5);
  });
});

describe("ICT detector", () => {
  const rows: Row[] = [
    [103, 104, 102, 103],
    [103, 105, 102.5, 104], // broken swing high 105
    [104, 104.25, 100, 100.5], // swing low 100, swept at bar 6
    [100.5, 102, 100.25, 101.5],
    [101.5, 101.75, 100.5, 100.75],
    [100.75, 101, 100.25, 100.5],
    [100.5, 100.5, 99.5, 100.25], // extreme low 99.5
    [100.25, 101.25, 100, 101],
    [101, 102.5, 100.75, 102.25], // gap 100.5..100.75 (0.25)
    [102.25, 104, 102, 103.75], // gap 101.25..102 (0.75): the tallest
    [103.75, 105.75, 103, 105.5], // gap 102.5..103 (0.5); the break
  ];
  const long: StructureEvent = { index: 10, kind: "BOS", direction: "long", swing: swing("high", 1, 105) };
  const sweptLow = swing("low", 2, 100, 6);

  function ctxOf(opts: { rows?: Row[]; sweep?: typeof sweptLow; atr?: number; intraday?: boolean; t0?: number; pad?: number } = {}) {
    const pad = opts.pad ?? 0;
    const padded: Row[] = [...Array.from({ length: pad }, (): Row => [103, 103.5, 102.5, 103]), ...(opts.rows ?? rows)];
    const shift = (i: number) => i + pad;
    const sweep = opts.sweep ?? sweptLow;
    return handContext(ohlc(padded, 60, opts.t0 ?? 0), {
      events: [{ ...long, index: shift(10), swing: { ...long.swing, index: shift(1), confirmedAt: shift(4) } }],
      swings: [{ ...sweep, sweptAt: shift(sweep.sweptAt) }],
      atr: opts.atr,
      intraday: opts.intraday,
    });
  }

  it("enters at the midpoint of the tallest gap after a sweep", () => {
    const [s, ...rest] = runDetector(ctxOf(), "ICT");
    expect(rest).toEqual([]);
    expect(s).toMatchObject({
      setup: "ICT",
      direction: "long",
      index: 10,
      entry: 101.625,
      zone: { top: 102, bottom: 101.25, fromIndex: 8 },
      expiryBars: 30,
      note: "Sell-side liquidity swept, market structure shift up; entry at the fair value gap midpoint",
    });
    expect(s.stop).toBeCloseTo(99.4, 12);
  });

  it("reads the mirrored series as a short", () => {
    const ctx = handContext(mirror(ohlc(rows), 200), {
      events: [{ ...long, direction: "short", swing: swing("low", 1, 95) }],
      swings: [swing("high", 2, 100, 6)],
    });
    const [s] = runDetector(ctx, "ICT");
    expect(s).toMatchObject({
      direction: "short",
      entry: 98.375,
      zone: { top: 98.75, bottom: 98, fromIndex: 8 },
      note: "Buy-side liquidity swept, market structure shift down; entry at the fair value gap midpoint",
    });
    expect(s.stop).toBeCloseTo(100.6, 12);
  });

  it("keeps the earliest of two gaps of equal height", () => {
    const tie = rows.map((r, i): Row => (i === 10 ? [103.75, 105.75, 103.25, 105.5] : r));
    expect(runDetector(ctxOf({ rows: tie }), "ICT")[0].zone.fromIndex).toBe(8);
  });

  it.each([
    ["a sweep 60 bars before the extreme counts", { pad: 54, sweep: swing("low", 0, 100, 6) }, 1],
    ["a sweep 61 bars before the extreme does not", { pad: 55, sweep: swing("low", 0, 100, 6) }, 0],
    ["a swing taken before the broken swing formed does not", { sweep: swing("low", 2, 100, 1) }, 0],
    ["a swing taken after the extreme does not", { sweep: swing("low", 2, 100, 7) }, 0],
    ["an extreme equal to the swing low is no sweep", { sweep: swing("low", 2, 99.5, 6) }, 0],
    ["gaps under 0.1 ATR do not count", { atr: 10 }, 0],
  ])("%s", (_label, opts, count) => {
    expect(runDetector(ctxOf(opts), "ICT")).toHaveLength(count);
  });

  it.each([
    // The break bar (index 10) at 04:59 and 05:00 New York time in winter.
    ["inside the kill zone at 04:59", utc("2026-01-15T09:59:00Z"), true, 1],
    ["outside it at 05:00", utc("2026-01-15T10:00:00Z"), true, 0],
    ["no kill-zone test off intraday history", utc("2026-01-15T10:00:00Z"), false, 1],
  ])("%s", (_label, breakTime, intraday, count) => {
    expect(runDetector(ctxOf({ t0: breakTime - 600, intraday }), "ICT")).toHaveLength(count);
  });
});

describe("supply and demand detector", () => {
  it("finds one demand zone with the ATR worked out by hand", () => {
    const ctx = scanContext(barsFromList(ohlc(demandZoneRows())), 0);
    expect(ctx.atr[16]).toBeCloseTo(0.9003279883, 9);
    const signals = runDetector(ctx, "SUPPLY_DEMAND");
    expect(signals).toHaveLength(1);
    const [s] = signals;
    expect(s).toMatchObject({
      setup: "SUPPLY_DEMAND",
      direction: "long",
      index: 17,
      entry: 100.25,
      zone: { top: 100.25, bottom: 99.75, fromIndex: 14 },
      expiryBars: 80,
      note: "Fresh demand zone after an explosive move up; entry on the first return",
      time: 17 * 60,
      nextLevel: null,
    });
    expect(s.stop).toBeCloseTo(99.75 - 0.09003279883, 9);
  });

  it("finds the mirrored supply zone", () => {
    const [s, ...rest] = runDetector(scanContext(barsFromList(mirror(ohlc(demandZoneRows()), 200)), 0), "SUPPLY_DEMAND");
    expect(rest).toEqual([]);
    expect(s).toMatchObject({
      direction: "short",
      entry: 99.75,
      zone: { top: 100.25, bottom: 99.75, fromIndex: 14 },
      note: "Fresh supply zone after an explosive move down; entry on the first return",
    });
    expect(s.stop).toBeCloseTo(100.25 + 0.09003279883, 9);
  });

  it.each([
    ["a wide bar right before the explosive one leaves no base", (r: Row[]) => { r[16] = [100, 100.5, 99.5, 100]; }],
    ["a close less than one base height beyond the base", (r: Row[]) => { r[17] = [100, 102.2, 99.9, 100.7]; }],
    ["a body under 0.6 of the range", (r: Row[]) => { r[17] = [100.75, 102.2, 99.9, 102.1]; }],
    ["a range under 1.8 ATR", (r: Row[]) => { r[17] = [100, 101.5, 99.95, 101.45]; }],
  ])("none for %s", (_label, change) => {
    const rows = demandZoneRows();
    change(rows);
    expect(runDetector(scanContext(barsFromList(ohlc(rows)), 0), "SUPPLY_DEMAND")).toEqual([]);
  });

  it("takes a base of one bar when the bar before it is wide", () => {
    const rows = demandZoneRows();
    rows[15] = [100, 100.5, 99.5, 100];
    const [s] = runDetector(scanContext(barsFromList(ohlc(rows)), 0), "SUPPLY_DEMAND");
    expect(s.zone.fromIndex).toBe(16);
  });
});

describe("trendline detector", () => {
  const quiet: Row = [105, 105.5, 104.5, 105];
  function series(n: number, changes: Record<number, Row>): Bar[] {
    return ohlc(Array.from({ length: n }, (_, i) => changes[i] ?? quiet));
  }
  // Support through lows at 5 (100) and 13 (102): 0.25 a bar, 103.25 at bar 18.
  const support = [swing("low", 5, 100), swing("low", 13, 102)];
  const breakAt18 = { 18: [104, 104.5, 102.75, 103] as Row };

  it("sells the retest of a broken rising support", () => {
    const [s, ...rest] = runDetector(handContext(series(30, breakAt18), { swings: support }), "TRENDLINE");
    expect(rest).toEqual([]);
    expect(s).toMatchObject({
      setup: "TRENDLINE",
      direction: "short",
      index: 18,
      entry: 103.25,
      zone: { top: 103.25, bottom: 103.25, fromIndex: 5 },
      expiryBars: 20,
      note: "Rising support trendline broken; entry on the retest of the line",
      nextLevel: 100, // the swing low at 100 lies 1 R (2.35) below
    });
    expect(s.stop).toBeCloseTo(105.6, 12);
  });

  it.each([
    ["two swing lows at one price give no line", [swing("low", 5, 102), swing("low", 13, 102)]],
    ["swings under five bars apart give no line", [swing("low", 9, 101), swing("low", 13, 102)]],
    ["the search ends before the next low is confirmed", [...support, swing("low", 15, 101)]],
  ])("none when %s", (_label, swings) => {
    expect(runDetector(handContext(series(30, breakAt18), { swings }), "TRENDLINE")).toEqual([]);
  });

  it("ends a pair's search at its first break even when that signal is dropped", () => {
    // A spike to 120 puts the stop more than 4 ATR away; the later break is not taken.
    const bars = series(30, { 16: [105, 120, 104.5, 105], ...breakAt18, 20: [104, 104.5, 102.5, 102.75] });
    expect(runDetector(handContext(bars, { swings: support }), "TRENDLINE")).toEqual([]);
  });

  it.each([
    ["on the 150th bar after confirmation", 164, 1],
    ["not on the 151st", 165, 0],
  ])("buys a break of equal highs (flat resistance) %s", (_label, d, count) => {
    const bars = series(170, { [d]: [109, 110.75, 108.75, 110.5] });
    const swings = [swing("high", 5, 110), swing("high", 11, 110)];
    const got = runDetector(handContext(bars, { swings, atr: 2 }), "TRENDLINE");
    expect(got).toHaveLength(count);
    if (count) {
      expect(got[0]).toMatchObject({ direction: "long", entry: 110, note: "Falling resistance trendline broken; entry on the retest of the line" });
      expect(got[0].stop).toBeCloseTo(104.3, 12);
    }
  });

  it("orders the signals of both kinds by bar", () => {
    const bars = series(30, { ...breakAt18, 11: [105.5, 106.75, 105.75, 106.5] });
    const swings = [swing("high", 1, 106), swing("high", 7, 106), ...support];
    const got = runDetector(handContext(bars, { swings }), "TRENDLINE");
    expect(got.map((s) => [s.direction, s.index])).toEqual([
      ["long", 11],
      ["short", 18],
    ]);
  });
});

describe("de-duplication and setup names", () => {
  const sig = (direction: "long" | "short", from: number, entry: number, index: number): Signal => ({
    setup: "SMC",
    direction,
    index,
    entry,
    stop: entry - 1,
    zone: { top: entry, bottom: entry - 1, fromIndex: from },
    expiryBars: 40,
    note: "",
    time: index,
    nextLevel: null,
  });

  it("drops a later signal with the same direction, zone start and entry", () => {
    const list = [sig("long", 4, 101, 8), sig("long", 4, 101, 12), sig("short", 4, 101, 13), sig("long", 5, 101, 14), sig("long", 4, 101.5, 15)];
    expect(dedupeSignals(list).map((s) => s.index)).toEqual([8, 13, 14, 15]);
  });

  it("fails for a setup outside the four", () => {
    expect(() => runDetector(handContext(ohlc(demandZoneRows())), "WEDGE")).toThrow(/Unknown setup "WEDGE"/);
  });

  it("finds nothing in a flat history", () => {
    const ctx = scanContext(barsFromList(ohlc(Array.from({ length: 120 }, (): Row => [1, 1, 1, 1]))), 0);
    for (const name of ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"]) expect(runDetector(ctx, name)).toEqual([]);
  });
});
