import { describe, expect, it } from "vitest";
import type { PositionItem } from "../contract/types";
import {
  bookRGroup,
  bookRStop,
  closeFraction,
  closeSubject,
  currentR,
  groupMoneyAt,
  groupPositions,
  halfCloseBlock,
  normalizeFraction,
  partialClose,
  planStopEdits,
  summarize,
  toggleExpanded,
  type ManageContext,
} from "./manage";

const pos = (over: Partial<PositionItem>): PositionItem => ({
  ticket: 1,
  symbol: "EURUSD",
  side: "BUY",
  volume: 0.1,
  openPrice: 1.1,
  sl: 0,
  tp: 0,
  profit: 0,
  swap: 0,
  openTime: 0,
  ...over,
});

const ctx = (bid: number, ask: number, first: Record<number, number> = {}): ManageContext => ({
  digits: 5,
  point: 0.00001,
  tickSize: 0.00001,
  tickValue: 1,
  volumeMin: 0.01,
  volumeStep: 0.01,
  closePrice: (side) => (side === "BUY" ? bid : ask),
  initialSl: (p) => first[p.ticket] ?? 0,
});

describe("groups", () => {
  it("groups by symbol and side in the order first seen, with a weighted summary", () => {
    const list = [
      pos({ ticket: 1, volume: 0.1, openPrice: 1.1, sl: 1.09, profit: 1.111, swap: -0.1 }),
      pos({ ticket: 2, side: "SELL" }),
      pos({ ticket: 3, volume: 0.3, openPrice: 1.102, sl: 1.095, profit: 2.2 }),
    ];
    const groups = groupPositions(list);
    expect(groups.map((g) => [g.key, g.positions.map((p) => p.ticket)])).toEqual([
      ["EURUSD:BUY", [1, 3]],
      ["EURUSD:SELL", [2]],
    ]);
    expect(summarize(groups[0], 5)).toEqual({ volume: 0.4, avgEntry: 1.1015, sl: "mixed", tp: 0, profit: 3.31, swap: -0.1 });
  });

  it("remembers the newest 200 expanded keys and toggles one", () => {
    const keys = Array.from({ length: 200 }, (_, i) => `live:S${i}:BUY`);
    const more = toggleExpanded(keys, "live:NEW:BUY");
    expect(more).toHaveLength(200);
    expect(more[0]).toBe("live:S1:BUY");
    expect(toggleExpanded(more, "live:NEW:BUY")).not.toContain("live:NEW:BUY");
  });
});

describe("partial closes", () => {
  it.each([
    [0.015, 0.01, 0.01, 0.01],
    [0.03 * 0.5, 0.01, 0.01, 0.01],
    [0.29999999999, 0.1, 0.1, 0.3],
    [0.005, 0.01, 0.01, null],
    [0.5, 0, 0.01, 0.5],
  ])("normalises %f (step %f, min %f) to %s", (v, step, min, out) => {
    expect(normalizeFraction(v, step, min)).toBe(out);
  });

  it("closes 0.01 of 0.03 lots for half, and nothing of 0.01", () => {
    const c = ctx(1.1, 1.1002);
    expect(closeFraction([pos({ volume: 0.03 })], 0.5, c)).toEqual([{ ticket: 1, volume: 0.01 }]);
    expect(closeFraction([pos({ volume: 0.01 })], 0.5, c)).toEqual([]);
    expect(closeFraction([pos({ ticket: 1 }), pos({ ticket: 2 })], 1, c)).toEqual([
      { ticket: 1, volume: 0 },
      { ticket: 2, volume: 0 },
    ]);
    // a part that would leave less than the minimum open is skipped
    expect(closeFraction([pos({ volume: 0.1 })], 0.95, { volumeStep: 0.01, volumeMin: 0.1 })).toEqual([]);
  });

  it("blocks half of a single 0.01 lot with the partial-close message, and of a group that is too small", () => {
    const c = ctx(1.1, 1.1002);
    expect(halfCloseBlock([pos({ volume: 0.01 })], c)).toBe("Lots must be at least 0.01, in steps of 0.01.");
    expect(halfCloseBlock([pos({ volume: 0.01 }), pos({ ticket: 2, volume: 0.01 })], c)).toBe("These positions are too small to close half of");
    expect(halfCloseBlock([pos({ volume: 0.02 })], c)).toBeNull();
  });

  it.each<[number, { volume: number } | { error: string }]>([
    [0, { error: "Enter the lots to close." }],
    [0.1, { volume: 0 }],
    [0.5, { volume: 0 }],
    [0.015, { error: "Lots must be at least 0.01, in steps of 0.01." }],
    [0.095, { error: "Lots must be at least 0.01, in steps of 0.01." }],
    [0.03, { volume: 0.03 }],
  ])("partial close of %f from 0.1 lots", (lots, out) => {
    expect(partialClose(pos({}), lots, ctx(1.1, 1.1002))).toEqual(out);
  });

  it("refuses a rest below the minimum", () => {
    expect(partialClose(pos({ volume: 1 }), 0.5, { volumeStep: 0.1, volumeMin: 0.6 })).toEqual({
      error: "Lots must be at least 0.6, in steps of 0.1.",
    });
    expect(partialClose(pos({ volume: 1 }), 0.7, { volumeStep: 0.1, volumeMin: 0.6 })).toEqual({
      error: "That would leave less than 0.6 lots open. Close it all instead.",
    });
  });
});

describe("stop edits", () => {
  const c = ctx(1.1, 1.1002);
  it("keeps each stop of a mixed group when its field is empty, and sends only changes", () => {
    const group = [pos({ ticket: 1, sl: 1.09, tp: 1.12 }), pos({ ticket: 2, sl: 1.095, tp: 1.12 })];
    expect(planStopEdits(group, "", "1.13", c)).toEqual({
      edits: [
        { ticket: 1, sl: 1.09, tp: 1.13 },
        { ticket: 2, sl: 1.095, tp: 1.13 },
      ],
    });
    expect(planStopEdits(group, "", "", c)).toEqual({ edits: [{ ticket: 1, sl: 1.09, tp: 0 }, { ticket: 2, sl: 1.095, tp: 0 }] });
    expect(planStopEdits(group, "1.09", "1.12", c)).toEqual({ edits: [{ ticket: 2, sl: 1.09, tp: 1.12 }] });
  });

  it.each([
    ["abc", "", "BUY", "Enter prices as numbers, or leave a field empty for none."],
    ["-1", "", "BUY", "Enter prices as numbers, or leave a field empty for none."],
    ["1.1", "", "BUY", "A buy stop-loss must be below the bid."],
    ["", "1.1", "BUY", "A buy take-profit must be above the bid."],
    ["1.1002", "", "SELL", "A sell stop-loss must be above the ask."],
    ["", "1.1002", "SELL", "A sell take-profit must be below the ask."],
  ] as const)("sl %s tp %s on a %s → %s", (sl, tp, side, text) => {
    expect(planStopEdits([pos({ side })], sl, tp, c)).toEqual({ error: text });
  });

  it("names the ticket of a refused group member", () => {
    expect(planStopEdits([pos({ ticket: 7 }), pos({ ticket: 8, side: "BUY" })], "1.2", "", c)).toEqual({ error: "#7: A buy stop-loss must be below the bid." });
  });

  it("sums the money at a price over all positions", () => {
    expect(groupMoneyAt([pos({ volume: 0.1 }), pos({ ticket: 2, volume: 0.2, openPrice: 1.101 })], 1.099, c)).toBeCloseTo(-10 - 40);
    expect(groupMoneyAt([pos({ side: "SELL" })], 1.099, c)).toBeCloseTo(10);
  });
});

describe("booking R", () => {
  const buy = pos({ ticket: 5, openPrice: 1.1, sl: 1.095 });
  it("refuses 1:1 until the price is past the new stop, then moves it there", () => {
    expect(bookRStop(buy, 1, ctx(1.104, 1.1042, { 5: 1.095 }))).toEqual({ error: "Price has not reached 1:1 yet" });
    expect(bookRStop(buy, 1, ctx(1.106, 1.1062, { 5: 1.095 }))).toEqual({ sl: 1.105 });
  });

  it.each<[PositionItem, number, Record<number, number>, { sl: number } | { error: string }]>([
    [buy, 1, {}, { error: "Set a stop loss first: 1R is the distance from the entry to the first SL." }],
    [buy, 0, { 5: 1.095 }, { error: "Enter an R from 0.1 to 50" }],
    [buy, 51, { 5: 1.095 }, { error: "Enter an R from 0.1 to 50" }],
    [pos({ ticket: 5, openPrice: 1.1, sl: 1.106 }), 1, { 5: 1.095 }, { error: "The SL is already at or past this level" }],
    [pos({ ticket: 5, side: "SELL", openPrice: 1.1, sl: 1.105 }), 1.5, { 5: 1.105 }, { sl: 1.0925 }],
    [pos({ ticket: 5, side: "SELL", openPrice: 1.1, sl: 1.105 }), 3, { 5: 1.105 }, { error: "Price has not reached 1:3 yet" }],
  ])("%o at %f R", (p, k, first, out) => {
    expect(bookRStop(p, k, ctx(1.2, 1.09, first))).toEqual(out);
  });

  it("books a group only when every position passes, naming the first refusal", () => {
    const a = pos({ ticket: 1, openPrice: 1.1, sl: 1.095 });
    const b = pos({ ticket: 2, openPrice: 1.104, sl: 1.099 });
    expect(bookRGroup([a, b], 1, ctx(1.108, 1.1082, { 1: 1.095, 2: 1.099 }))).toEqual({ error: "#2: Price has not reached 1:1 yet" });
    expect(bookRGroup([a, b], 1, ctx(1.11, 1.1102, { 1: 1.095, 2: 1.099 }))).toEqual({
      edits: [
        { ticket: 1, sl: 1.105, tp: 0 },
        { ticket: 2, sl: 1.109, tp: 0 },
      ],
    });
    expect(bookRGroup([a, b], 1, ctx(1.11, 1.1102, { 1: 1.095 }))).toEqual({
      error: "Set a stop loss on #2 first: 1R is the distance from each entry to its first SL.",
    });
    expect(currentR(a, ctx(1.11, 1.1102, { 1: 1.095 }))).toBeCloseTo(2);
  });
});

describe("close dialog subjects", () => {
  it.each([
    [{ kind: "one", ticket: 9 }, "#9"],
    [{ kind: "lots", ticket: 9, lots: 0.02 }, "0.02 lots of #9"],
    [{ kind: "half", ticket: 9 }, "half of #9"],
    [{ kind: "groupHalf", count: 2, symbol: "EURUSD", side: "BUY" }, "half of 2 EURUSD BUY positions"],
    [{ kind: "groupPct", pct: 25, count: 1, symbol: "EURUSD", side: "SELL" }, "25% of 1 EURUSD SELL position"],
    [{ kind: "group", count: 3, symbol: "XAUUSD", side: "BUY" }, "3 XAUUSD BUY positions"],
    [{ kind: "all", count: 4 }, "all 4 positions"],
  ] as const)("%o", (what, text) => {
    expect(closeSubject(what as never)).toBe(text);
  });
});
