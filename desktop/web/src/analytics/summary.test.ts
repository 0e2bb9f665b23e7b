import { describe, expect, it } from "vitest";
import { backtestTrades, breakdownZone, computeSummary, holdText, sessionOf, type AnalyticsTrade } from "./summary";
import { rangeFrom } from "./range";
import { monthGrid, shiftMonth } from "./calendar";

const utc = (iso: string) => Date.parse(`${iso}Z`) / 1000;

const t = (open: string, close: string, net: number, over: Partial<AnalyticsTrade> = {}): AnalyticsTrade => ({
  symbol: "EURUSD",
  side: "BUY",
  open: utc(open),
  close: utc(close),
  r: null,
  net,
  balanceBefore: null,
  ...over,
});

describe("time zone of the breakdowns", () => {
  it.each([
    ["Server", 2 * 3600, "Etc/GMT-2"],
    ["Server", -5 * 3600, "Etc/GMT+5"],
    ["Server", 5.5 * 3600, "UTC"],
    ["Server", 0, "UTC"],
    ["Server", 15 * 3600, "UTC"],
    ["Server", 14 * 3600, "Etc/GMT-14"],
    // The zone database has no Etc/GMT+13 or +14: Intl would throw, so UTC.
    ["Server", -13 * 3600, "UTC"],
    ["Server", -14 * 3600, "UTC"],
    ["Local", 0, "Europe/Berlin"],
    ["America/New_York", 7200, "America/New_York"],
    ["Nowhere/Such_Zone", 0, "UTC"],
  ])("%s with the broker at %d s", (setting, offset, zone) => {
    expect(breakdownZone(setting, offset, "Europe/Berlin")).toBe(zone);
  });

  it("a system without a zone reads Local as UTC", () => {
    expect(breakdownZone("Local", 0, undefined)).toBe("UTC");
  });

  it("the fixed zone two hours ahead moves a late trade into the next day and hour", () => {
    const s = computeSummary([t("2026-06-01T22:30:00", "2026-06-01T23:10:00", 5)], breakdownZone("Server", 7200));
    expect(s.breakdowns!.timeZone).toBe("Etc/GMT-2");
    expect(s.breakdowns!.hours.find((h) => h.trades > 0)!.key).toBe("00");
    expect(s.breakdowns!.calendar.map((d) => d.date)).toEqual(["2026-06-02"]);
    expect(s.breakdowns!.weekdays.find((d) => d.trades > 0)!.key).toBe("Tue");
  });
});

describe("buckets in a zone with daylight saving", () => {
  it("New York's autumn change: the repeated hour holds both trades, the days and months follow the local date", () => {
    const s = computeSummary(
      [
        t("2026-10-30T13:30:00", "2026-10-30T14:00:00", 1), // Fri 09:30, summer time
        t("2026-11-01T03:30:00", "2026-11-01T03:45:00", 2), // Sat 31 Oct 23:30 local
        t("2026-11-01T05:30:00", "2026-11-01T05:40:00", 3), // 01:30 summer time
        t("2026-11-01T06:30:00", "2026-11-01T06:40:00", 4), // 01:30 again, winter time
        t("2026-11-02T13:30:00", "2026-11-02T14:00:00", 5), // Mon 08:30, winter time
      ],
      "America/New_York",
    );
    const b = s.breakdowns!;
    expect(b.hours.filter((h) => h.trades > 0).map((h) => [h.key, h.trades, h.netPnl])).toEqual([
      ["01", 2, 7],
      ["08", 1, 5],
      ["09", 1, 1],
      ["23", 1, 2],
    ]);
    expect(b.weekdays.filter((d) => d.trades > 0).map((d) => [d.key, d.trades])).toEqual([
      ["Mon", 1],
      ["Fri", 1],
      ["Sat", 1],
      ["Sun", 2],
    ]);
    expect(b.calendar.map((d) => [d.date, d.trades])).toEqual([
      ["2026-10-30", 1],
      ["2026-10-31", 1],
      ["2026-11-01", 2],
      ["2026-11-02", 1],
    ]);
    expect(b.months.map((m) => [m.key, m.netPnl])).toEqual([
      ["2026-10", 3],
      ["2026-11", 12],
    ]);
    expect(b.frequency.spanDays).toBe(4);
  });
});

describe("trading sessions", () => {
  it.each([
    ["2026-07-15T13:00:00", "overlap"], // 14:00 in London (summer), 09:00 in New York
    ["2026-01-15T03:00:00", "asia"], // 03:00 in London, 12:00 in Tokyo
    ["2026-01-15T10:00:00", "london"],
    ["2026-01-15T18:00:00", "newyork"],
    ["2026-01-15T22:00:00", "offhours"],
    // New York moves its clocks three weeks before London does.
    ["2026-03-03T12:00:00", "london"], // 07:00 in New York
    ["2026-03-10T12:00:00", "overlap"], // 08:00 in New York, still 12:00 in London
    ["2026-03-30T07:00:00", "london"], // 08:00 in London after its change
    ["2026-03-27T07:00:00", "asia"], // 07:00 in London before it, 16:00 in Tokyo
  ])("%s UTC is %s", (iso, key) => {
    expect(sessionOf(utc(iso))).toBe(key);
  });
});

describe("summary", () => {
  it("buckets, returns and drawdown of three trades", () => {
    const s = computeSummary(
      [
        t("2026-01-05T10:00:00", "2026-01-05T12:00:00", 100, { balanceBefore: 1000, r: 2 }),
        t("2026-01-06T13:30:00", "2026-01-06T14:00:00", -50, { balanceBefore: 1100, r: -1, side: "SELL" }),
        t("2026-02-02T10:15:00", "2026-02-02T11:45:00", 25, { symbol: "XAUUSD" }),
      ],
      "UTC",
    );
    expect(s).toMatchObject({
      tradeCount: 3,
      netPnl: 75,
      winRatePct: 66.67,
      profitFactor: 2.5,
      expectancy: 25,
      maxDrawdownUsd: 50,
      averageWin: 62.5,
      averageLoss: -50,
      averageHoldSeconds: 4800,
      averageHoldDuration: "1h20m0s",
      pnlBySymbol: { EURUSD: 50, XAUUSD: 25 },
      pnlBySession: { london: 125, overlap: -50 },
      pnlByWeekday: { Mon: 125, Tue: -50 },
      equityCurve: [
        { time: utc("2026-01-05T12:00:00"), cumulative: 100 },
        { time: utc("2026-01-06T14:00:00"), cumulative: 50 },
        { time: utc("2026-02-02T11:45:00"), cumulative: 75 },
      ],
    });
    const b = s.breakdowns!;
    expect(b.overall).toEqual({
      key: "all",
      trades: 3,
      wins: 2,
      losses: 1,
      winRatePct: 66.67,
      netPnl: 75,
      grossProfit: 125,
      grossLoss: 50,
      profitFactor: 2.5,
      averageWin: 62.5,
      averageLoss: -50,
      payoffRatio: 1.25,
      avgR: 0.5,
      rTrades: 2,
      returnPct: 5.45, // 10% then -4.545%
      returnTrades: 2,
    });
    expect(b.months.map((m) => [m.key, m.netPnl])).toEqual([
      ["2026-01", 50],
      ["2026-02", 25],
    ]);
    expect(b.sessions.map((x) => x.key)).toEqual(["asia", "london", "overlap", "newyork", "offhours"]);
    expect(b.hours).toHaveLength(24);
    expect(b.hours.filter((h) => h.trades > 0).map((h) => h.key)).toEqual(["10", "13"]);
    expect(b.sides.map((x) => [x.key, x.trades, x.netPnl])).toEqual([
      ["BUY", 2, 125],
      ["SELL", 1, -50],
    ]);
    expect(b.calendar[1]).toEqual({ date: "2026-01-06", trades: 1, wins: 0, netPnl: -50, returnPct: -4.55, returnTrades: 1 });
    expect(b.outcomes).toMatchObject({ maxR: 2, startBalance: 1000, endBalance: null });
  });

  it.each([
    // [second trade's net, revenge trades]: opened 3 minutes after a loss closed
    [-20, 1],
    [0, 0],
  ])("a trade opened at 11:03 after a trade of %d closed at 11:00", (net, revenge) => {
    const s = computeSummary(
      [t("2026-01-05T09:00:00", "2026-01-05T10:00:00", 50), t("2026-01-05T10:30:00", "2026-01-05T11:00:00", net), t("2026-01-05T11:03:00", "2026-01-05T11:30:00", 10)],
      "UTC",
    );
    expect(s.revengeTradeCount).toBe(revenge);
  });

  it("a win forgets the loss, a breakeven does not; past five minutes is not revenge", () => {
    const list = [
      t("2026-01-05T09:00:00", "2026-01-05T10:00:00", -5),
      t("2026-01-05T09:30:00", "2026-01-05T10:01:00", 0),
      t("2026-01-05T10:04:00", "2026-01-05T10:20:00", 5), // 4 minutes after the loss: revenge, and a win
      t("2026-01-05T10:21:00", "2026-01-05T10:40:00", -1),
      t("2026-01-05T10:45:01", "2026-01-05T11:00:00", 1), // 5 minutes and 1 second
    ];
    expect(computeSummary(list, "UTC").revengeTradeCount).toBe(1);
  });

  it("trade frequency over a span of three days", () => {
    const day1 = Array.from({ length: 4 }, (_, i) => t(`2026-03-02T1${i}:00:00`, `2026-03-02T1${i}:30:00`, 1));
    const day3 = [t("2026-03-04T09:00:00", "2026-03-04T09:10:00", 1), t("2026-03-04T10:00:00", "2026-03-04T10:20:00", -1)];
    expect(computeSummary([...day3, ...day1], "UTC").breakdowns!.frequency).toEqual({
      activeDays: 2,
      spanDays: 3,
      tradesPerActiveDay: 3,
      tradesPerDay: 2,
      tradesPerWeek: 6,
      tradesPerMonth: 6,
      busiestHour: 10, // two trades opened at 10:00; 09:00 and the others have one
      busiestWeekday: "Mon",
      averageHoldSeconds: 1500,
    });
  });

  it("winning and losing streaks end at any other trade, a breakeven included", () => {
    const nets = [10, 20, -5, 0, 30, -10, -20];
    const list = nets.map((net, i) => t(`2026-01-05T0${i}:00:00`, `2026-01-05T0${i}:30:00`, net, { balanceBefore: 1000, r: net / 10 }));
    const o = computeSummary(list, "UTC").breakdowns!.outcomes;
    expect(o.winners).toEqual({ count: 3, bestUsd: 30, bestPct: 3, avgUsd: 20, avgPct: 2, pctTrades: 3, avgHoldSeconds: 1800, maxStreak: 2, avgStreak: 1.5 });
    expect(o.losers).toMatchObject({ count: 3, bestUsd: -20, bestPct: -2, maxStreak: 2, avgStreak: 1.5 });
    expect([o.breakevens, o.maxR, o.startBalance, o.endBalance]).toEqual([1, 3, 1000, 980]);
  });

  it("no trades: zeros, an empty curve and no busiest hour", () => {
    const s = computeSummary([], "UTC");
    expect([s.tradeCount, s.expectancy, s.averageHoldDuration, s.equityCurve, s.breakdowns!.frequency.busiestHour]).toEqual([0, 0, "0h0m0s", [], -1]);
  });

  it("hold text in whole hours and minutes", () => {
    expect([holdText(0), holdText(59), holdText(3_661), holdText(90_000)]).toEqual(["0h0m0s", "0h0m0s", "1h1m0s", "25h0m0s"]);
  });
});

describe("a backtest session's trades", () => {
  it("move back by the broker offset and carry the balance before each, in close order", () => {
    const trades = [
      { id: 3, side: "SELL" as const, entryTime: 10_000, exitTime: 12_000, r: null, net: -40 },
      { id: 1, side: "BUY" as const, entryTime: 7_200, exitTime: 9_000, r: 1.5, net: 150 },
    ];
    expect(backtestTrades("EURUSD", 10_000, 7_200, trades)).toEqual([
      { symbol: "EURUSD", side: "BUY", open: 0, close: 1_800, r: 1.5, net: 150, balanceBefore: 10_000 },
      { symbol: "EURUSD", side: "SELL", open: 2_800, close: 4_800, r: null, net: -40, balanceBefore: 10_150 },
    ]);
  });
});

describe("the live panel's ranges", () => {
  it.each([
    ["30D", "2026-05-02T10:20:30Z"],
    ["90D", "2026-03-03T10:20:30Z"],
    ["1Y", "2025-06-01T10:20:30Z"],
    ["All", "2000-01-01T00:00:00Z"],
  ] as const)("%s asks from %s", (key, from) => {
    expect(rangeFrom(key, Date.parse("2026-06-01T10:20:30.456Z"))).toBe(from);
  });
});

describe("the calendar's month grid", () => {
  const day = (date: string, netPnl: number, returnPct = 0, returnTrades = 0) => ({ date, trades: 1, wins: netPnl > 0 ? 1 : 0, netPnl, returnPct, returnTrades });
  it("starts on Monday, leaves the days outside the month empty and sums each week", () => {
    // June 2026 begins on a Monday and has 30 days: five weeks, the last with two days.
    const weeks = monthGrid(2026, 6, [day("2026-06-01", 10.5, 1, 1), day("2026-06-03", -4.25), day("2026-06-30", 7), day("2026-07-01", 99)]);
    expect(weeks).toHaveLength(5);
    expect(weeks[0].days.map((c) => c?.date.slice(8))).toEqual(["01", "02", "03", "04", "05", "06", "07"]);
    expect([weeks[0].netPnl, weeks[0].returnPct, weeks[0].returnTrades]).toEqual([6.25, 1, 1]);
    expect(weeks[4].days.map((c) => c?.date.slice(8) ?? null)).toEqual(["29", "30", null, null, null, null, null]);
    expect(weeks[4].netPnl).toBe(7);
    // March 2026 begins on a Sunday: six leading empty cells.
    expect(monthGrid(2026, 3, [])[0].days.filter((c) => c === null)).toHaveLength(6);
  });

  it.each([
    [2026, 1, -1, { year: 2025, month: 12 }],
    [2026, 12, 1, { year: 2027, month: 1 }],
    [2026, 6, 1, { year: 2026, month: 7 }],
  ])("%d-%d moved by %d", (y, m, step, want) => {
    expect(shiftMonth(y, m, step)).toEqual(want);
  });
});
