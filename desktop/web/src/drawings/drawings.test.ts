import { describe, expect, it } from "vitest";
import type { Bar } from "../contract/types";
import { defaultStyle, drawingId, readDrawing, readDrawings, visibleOn } from "./model";
import {
  HISTORY_LIMIT,
  clipboardText,
  diffLists,
  emptyHistory,
  escapeStep,
  newDrawingStyle,
  placePasted,
  readClipboard,
  readTemplates,
  record,
  redo,
  saveTemplate,
  setDefaultTemplate,
  undo,
  type PasteContext,
} from "./edit";
import { analysisDrawings } from "./analysis";
import { wantsOlderBars, cachedRegression, durationText, indexToTime, lineStats, positionTexts, regression, rewardRisk, rulerLabel, snapToBar, timeToIndex } from "./geometry";

const base = { id: "d1", symbol: "EURUSD", tool: "TRENDLINE", p1: { time: 100, price: 1.1 }, p2: { time: 200, price: 1.2 }, createdTimeframe: "H1" };

describe("reading stored drawings", () => {
  it.each([
    ["no id", { ...base, id: undefined }],
    ["an unknown tool", { ...base, tool: "MEASURE" }],
    ["no symbol", { ...base, symbol: "" }],
    ["no p1", { ...base, p1: undefined }],
    ["a p1 that is not finite", { ...base, p1: { time: 1, price: null } }],
    ["no creation timeframe", { ...base, createdTimeframe: "H2" }],
    ["a path of one finite point", { ...base, tool: "PATH", points: [{ time: 1, price: 1 }, { time: 2, price: NaN }] }],
  ])("drops a drawing with %s", (_, raw) => expect(readDrawing(raw)).toBeNull());

  it("a path's first point becomes its p1; unreadable drawings are dropped one by one", () => {
    const pen = readDrawing({ ...base, tool: "PEN", p1: undefined, points: [{ time: 5, price: 2 }, "x", { time: 6, price: 3 }] })!;
    expect(pen.p1).toEqual({ time: 5, price: 2 });
    expect(pen.points).toHaveLength(2);
    expect(readDrawings([base, null, { ...base, id: 4 }, { ...base, id: "d2" }]).map((d) => d.id)).toEqual(["d1", "d2"]);
  });

  it.each([
    ["a width of 5 becomes 2", { lineWidth: 5 }, { lineWidth: 2 }],
    ["a width of 1.5 becomes 2", { lineWidth: 1.5 }, { lineWidth: 2 }],
    ["a width of 4 stays", { lineWidth: 4 }, { lineWidth: 4 }],
    ["the older showPriceTag becomes showPriceLabels", { showPriceTag: true }, { showPriceLabels: true }],
    ["missing fill and text colours take the colour", { color: "#ff0000" }, { fillColor: "#ff0000", textColor: "#ff0000" }],
  ])("style: %s", (_, style, want) => {
    const d = readDrawing({ ...base, style })!;
    expect(d.style).toMatchObject(want);
    expect(d.style).not.toHaveProperty("showPriceTag");
  });

  it("text keeps its own fill and text colours when they are missing", () => {
    const d = readDrawing({ ...base, tool: "TEXT", style: { color: "#ff0000" } })!;
    expect(d.style).toMatchObject({ fillColor: "#0f172a", textColor: "#38bdf8", label: "Setup note", bold: true, textBorder: true, fillOpacity: 0.92 });
  });

  it("Fibonacci levels stored as numbers become shown levels with their colours", () => {
    const d = readDrawing({ ...base, tool: "FIBONACCI", style: { fibLevels: [0, 0.5, 0.66, { value: 1, visible: false, color: "#000000" }, "x"] } })!;
    expect(d.style.fibLevels).toEqual([
      { value: 0, visible: true, color: "#94a3b8" },
      { value: 0.5, visible: true, color: "#22c55e" },
      { value: 0.66, visible: true, color: "#a855f7" },
      { value: 1, visible: false, color: "#000000" },
    ]);
  });

  it.each([
    ["no timeframes shows on all nine", {}, ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"]],
    ["the older CURRENT_AND_LOWER shows on its timeframe and shorter", { visibility: "CURRENT_AND_LOWER" }, ["M1", "M5", "M15", "M30", "H1"]],
    ["unknown timeframes are dropped", { timeframes: ["H1", "H2", "D1"] }, ["H1", "D1"]],
    ["the first form's M1 to D1 gains W1 and MN1", { timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1"] }, ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"]],
    ["a list with W1 but without MN1 stays", { timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"] }, ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"]],
  ])("%s", (_, extra, want) => expect(readDrawing({ ...base, ...extra })!.timeframes).toEqual(want));

  it.each([
    [{ shared: true, sharedOffsetSec: 7200 }, { shared: true, sharedOffsetSec: 7200 }],
    [{ shared: true, sharedOffsetSec: "x" }, { shared: true }],
    [{ shared: false, sharedOffsetSec: 7200 }, {}],
  ])("sharing %o", (extra, want) => {
    const d = readDrawing({ ...base, ...extra })!;
    expect({ shared: d.shared, sharedOffsetSec: d.sharedOffsetSec }).toEqual({ shared: undefined, sharedOffsetSec: undefined, ...want });
  });

  it("defaults differ per tool as the tools need", () => {
    expect(defaultStyle("EXTENDED_LINE")).toMatchObject({ extendLeft: true, extendRight: true, fillEnabled: false });
    expect(defaultStyle("LONG_POSITION")).toMatchObject({ color: "#16a34a", stats: "full", fillOpacity: 0.2 });
    expect(defaultStyle("FIBONACCI")).toMatchObject({ color: "#a855f7", lineWidth: 1, textHAlign: "left", fillEnabled: true, fillOpacity: 0.06 });
    expect(defaultStyle("HRAY")).toMatchObject({ showPriceLabels: true, stats: "hidden", fillOpacity: 0.06 });
    expect(defaultStyle("REGRESSION")).toMatchObject({ showMidline: true, fillOpacity: 0.1 });
  });

  it("ids and visibility", () => {
    expect(drawingId(1700000000123, () => 0.999)).toBe("draw_1700000000123_zzzz");
    const d = readDrawing({ ...base, timeframes: ["H1"] })!;
    expect([visibleOn(d, "EURUSD", "H1", false), visibleOn(d, "EURUSD", "H4", false), visibleOn(d, "XAUUSD", "H1", false), visibleOn(d, "EURUSD", "H1", true)]).toEqual([true, false, false, false]);
  });
});

describe("undo history", () => {
  const one = (n: number) => readDrawing({ ...base, id: `d${n}` })!;

  it("51 changes leave 50 undo steps; undo after a new change cannot be redone", () => {
    let h = emptyHistory();
    let current: ReturnType<typeof one>[] = [];
    for (let i = 0; i < 51; i++) {
      const next = [...current, one(i)];
      h = record(h, diffLists(current, next));
      current = next;
    }
    expect(h.past).toHaveLength(HISTORY_LIMIT);
    for (let i = 0; i < 50; i++) {
      const u = undo(h, current)!;
      h = u.history;
      current = u.list;
    }
    expect(current.map((d) => d.id)).toEqual(["d0"]);
    expect(undo(h, current)).toBeNull();
    const r = redo(h, current)!;
    expect(r.list.map((d) => d.id)).toEqual(["d0", "d1"]);
    h = record(r.history, diffLists(r.list, [...r.list, one(99)]));
    expect(redo(h, r.list)).toBeNull();
  });

  it("an undone removal puts the drawings back in their places", () => {
    const list = [one(0), one(1), one(2), one(3)];
    const after = [list[0], list[2]];
    const h = record(emptyHistory(), diffLists(list, after));
    expect(undo(h, after)!.list.map((d) => d.id)).toEqual(["d0", "d1", "d2", "d3"]);
    expect(record(h, diffLists(after, after))).toBe(h);
  });
});

describe("clipboard and paste", () => {
  const d = readDrawing({ ...base, shared: true, locked: true, timeframes: ["H1"] })!;
  const ctx: PasteContext = { symbol: "EURUSD", timeframe: "M15", pointer: null, firstBar: 0, lastBar: 10_000, barStep: 900, centreTime: 5000, centrePrice: 1.5 };

  it("reads only its own format and version, up to 64 KB", () => {
    expect(readClipboard(clipboardText(d))!.id).toBe("d1");
    expect(readClipboard(JSON.stringify({ format: "vantorix/drawing", version: 2, drawing: d }))).toBeNull();
    expect(readClipboard(JSON.stringify({ format: "other", version: 1, drawing: d }))).toBeNull();
    expect(readClipboard("plain text")).toBeNull();
    const big = clipboardText({ ...d, style: { ...d.style, label: "x".repeat(70_000) } });
    expect(readClipboard(big)).toBeNull();
  });

  it.each([
    ["under the pointer", { pointer: { time: 1000, price: 1.3 } }, { time: 1000, price: 1.3 }, { time: 1100, price: 1.4 }],
    ["5 bars later at the same price", {}, { time: 100 + 4500, price: 1.1 }, { time: 200 + 4500, price: 1.2 }],
    ["centred for another symbol", { symbol: "XAUUSD" }, { time: 5000, price: 1.5 }, { time: 5100, price: 1.6 }],
    ["centred when its first point lies outside the bars", { firstBar: 150 }, { time: 5000, price: 1.5 }, { time: 5100, price: 1.6 }],
  ])("pastes %s", (_, over, p1, p2) => {
    const c = { ...ctx, ...over };
    const out = placePasted(d, c, 1234, () => 0);
    expect(out.p1.time).toBe(p1.time);
    expect(out.p1.price).toBeCloseTo(p1.price, 10);
    expect(out.p2!.time).toBe(p2.time);
    expect(out.p2!.price).toBeCloseTo(p2.price, 10);
    expect(out).toMatchObject({ id: "draw_1234_0000", symbol: c.symbol, createdTimeframe: "M15", timeframes: ["M15", "H1"], locked: false });
    expect(out).not.toHaveProperty("shared");
  });
});

describe("templates", () => {
  it("saves named styles sorted by name without their label, and a new drawing takes the default style with the default label", () => {
    let t = readTemplates({ TEXT: { saved: [{ name: "b", style: { color: "#111111", label: "x" }, account: "a@b" }, { name: "", style: {} }] }, CROSSHAIR: { saved: [] } });
    expect(Object.keys(t)).toEqual(["TEXT"]);
    expect(t.TEXT!.saved).toEqual([{ name: "b", style: { color: "#111111" }, account: "a@b" }]);
    t = saveTemplate(t, "TEXT", "a", { ...defaultStyle("TEXT"), label: "Mine", color: "#222222" }, null);
    expect(t.TEXT!.saved.map((s) => s.name)).toEqual(["a", "b"]);
    expect(t.TEXT!.saved[0].style).not.toHaveProperty("label");
    t = setDefaultTemplate(t, "TEXT", { ...defaultStyle("TEXT"), label: "Mine", color: "#333333", lineWidth: 9 }, "a@b");
    expect(newDrawingStyle("TEXT", t)).toMatchObject({ color: "#333333", label: "Setup note", lineWidth: 2 });
    expect(newDrawingStyle("RAY", t)).toEqual(defaultStyle("RAY"));
  });
});

describe("regression channel", () => {
  const bars = (closes: number[]): Bar[] => closes.map((c, i) => ({ time: i * 60, open: c, high: c, low: c, close: c, volume: 1 }));

  it("fits the closes between the two points, either order, with the root mean squared residual", () => {
    // Closes 1, 3, 2, 4 over bars 1..4: slope 0.8, fit 1.3 … 3.7, residuals −0.3, 0.9, −0.9, 0.3.
    const r = regression(bars([9, 1, 3, 2, 4, 9]), 240, 60)!;
    expect(r.startTime).toBe(60);
    expect(r.endTime).toBe(240);
    expect(r.startPrice).toBeCloseTo(1.3);
    expect(r.endPrice).toBeCloseTo(3.7);
    expect(r.deviation).toBeCloseTo(Math.sqrt((0.09 + 0.81 + 0.81 + 0.09) / 4));
  });

  it("a range holding one bar draws nothing; results are cached per series", () => {
    const b = bars([1, 2, 3]);
    expect(regression(b, 60, 90)).toBeNull();
    expect(cachedRegression(b, 0, 120)).toBe(cachedRegression(b, 120, 0));
  });
});

describe("chart geometry", () => {
  const times = [0, 60, 120, 300];

  it.each([
    [60, 1], [90, 1.5], [210, 2.5], [360, 4], [-60, -1],
  ])("time %s sits at bar index %s", (t, i) => {
    expect(timeToIndex(times, t, 60)).toBeCloseTo(i);
    expect(indexToTime(times, i, 60)).toBeCloseTo(t);
  });

  // Price p sits at y = (2 − p) × 100: open 1.5 at 50, high 1.6 at 40, low 1.0 at 100, close 1.3 at 70.
  it.each([
    ["the nearest of open, high, low and close", { x: 100, y: 52 }, 1.5],
    ["the low when it lies nearer than the close", { x: 100, y: 90 }, 1],
    ["nothing beyond 18 pixels", { x: 100, y: 120 }, null],
    ["measured from the bar's own x", { x: 113, y: 38 }, 1.6],
    ["nothing when the bar's x is too far", { x: 120, y: 40 }, null],
  ])("magnet: %s", (_, pointer, want) => {
    const bar = { x: 100, open: 1.5, high: 1.6, low: 1.0, close: 1.3 };
    expect(snapToBar(pointer, bar, (p) => (2 - p) * 100, 5)).toBe(want);
  });

  it.each([[59, "0m"], [3660, "1h 1m"], [90_000, "1d 1h"]])("duration %s reads %s", (s, t) => expect(durationText(s)).toBe(t));

  it("line and ruler statistics", () => {
    const prec = { digits: 5, point: 0.00001 };
    expect(lineStats({ time: 0, price: 1.1 }, { time: 7200, price: 1.1011 }, prec, 2, true, 12.34)).toEqual(["+0.00110 (+0.10%) +110 pts", "2, 2h 0m  ∠ 12.3°"]);
    expect(rulerLabel({ time: 0, price: 1.1 }, { time: 0, price: 1.0989 }, prec, 3)).toEqual({ text: "-0.00110 (-110 pts | -0.10%) • 3 bars", color: "#f97316" });
  });

  it.each([
    [1.1, 1.12, 1.09, "2.00"], [1.1, 1.11, 1.1, "-"], [2000, 1990, 2005, "2.00"],
  ])("R:R of entry %s target %s stop %s is %s", (e, t, s, rr) => expect(rewardRisk(e, t, s)).toBe(rr));

  it("position tool texts in and out of the trade", () => {
    const input = { long: true, entry: 1.1, target: 1.12, stop: 1.09, lots: 0, price: 1.13, prec: { digits: 5, point: 0.00001 }, full: true, moneyAt: null };
    expect(positionTexts(input)).toEqual({ target: "Target: 1.12000 (1.818%) 2000 pts", stop: "Stop: 1.09000 (0.909%) 1000 pts", summary: "Long @ 1.10000  ·  R:R 2.00" });
    const inTrade = positionTexts({ ...input, lots: 0.5, price: 1.105, moneyAt: (p: number) => (p - 1.1) * 50_000 });
    expect(inTrade.summary).toBe("Open P&L: +500 pts +$250.00  ·  Qty 0.5  ·  R:R 2.00");
    expect(inTrade.stop).toBe("Stop: 1.09000 (0.909%) 1000 pts, -$500.00");
  });
});

describe("an analysis drawn on the chart", () => {
  const trade = { symbol: "EURUSD", chartTimeframe: "M5", entryTimeframe: "M15", long: true, setupName: "Supply & demand", zone: { top: 1.1, bottom: 1.09 }, zoneFromTime: 1000, lastTime: 9000, entry: 1.095, stop: 1.088, target: 1.11 } as const;

  it("draws the zone and a long position ending 30 entry bars after the last bar", () => {
    const [zone, pos] = analysisDrawings(trade, 77, () => 0);
    const right = 9000 + 30 * 900;
    expect(zone).toMatchObject({ tool: "RECTANGLE", symbol: "EURUSD", createdTimeframe: "M5", locked: false, p1: { time: 1000, price: 1.1 }, p2: { time: right, price: 1.09 } });
    expect(zone.style).toMatchObject({ color: "#16a34a", fillColor: "#16a34a", label: "AI · Supply & demand zone", fillOpacity: 0.16 });
    expect(zone.timeframes).toHaveLength(9);
    expect(pos).toMatchObject({ tool: "LONG_POSITION", p1: { time: 9000, price: 1.095 }, p2: { time: right, price: 1.11 }, p3: { time: right, price: 1.088 } });
    expect(pos.style).toEqual(defaultStyle("LONG_POSITION"));
  });

  it("a short without a zone height draws only the position", () => {
    const out = analysisDrawings({ ...trade, long: false, zone: { top: 1.1, bottom: 1.1 } });
    expect(out.map((d) => d.tool)).toEqual(["SHORT_POSITION"]);
  });
});

describe("older bars for drawings", () => {
  const line = (t1: number, tool = "TRENDLINE") => ({ tool, p1: { time: t1, price: 1 }, p2: { time: 10_000, price: 1 } });
  it.each([
    ["a line starting before the first bar", [line(4000)], 5000, 1500, true],
    ["a line inside the loaded bars", [line(6000)], 5000, 1500, false],
    ["a horizontal line has no start", [line(100, "HLINE")], 5000, 1500, false],
    ["beyond the 100,000-bar cap", [line(5000 - 60 * 99_000)], 5000, 1500, false],
    ["just within the cap", [line(5000 - 60 * 98_500)], 5000, 1500, true],
    ["no bars loaded", [line(4000)], null, 0, false],
  ] as const)("%s", (_, drawings, first, loaded, want) => {
    expect(wantsOlderBars(drawings as never, first, 60, loaded)).toBe(want);
  });
});

describe("Escape", () => {
  const idle = { staged: false, making: null, tool: "CROSSHAIR", selected: false };
  it.each([
    ["cancels a staged order first", { ...idle, staged: true, making: { tool: "TRENDLINE", points: [1] }, selected: true }, "staged"],
    ["finishes a path of two points", { ...idle, making: { tool: "PATH", points: [1, 2] } }, "finish"],
    ["drops a path of one point", { ...idle, making: { tool: "PATH", points: [1] } }, "cancel"],
    ["drops an unfinished trend line", { ...idle, making: { tool: "TRENDLINE", points: [1] } }, "cancel"],
    ["returns to the crosshair", { ...idle, tool: "RECTANGLE", selected: true }, "tool"],
    ["then unselects", { ...idle, selected: true }, "unselect"],
    ["does nothing when idle", idle, null],
  ] as const)("%s", (_, state, want) => expect(escapeStep(state)).toBe(want));
});
