import { beforeEach, describe, expect, it } from "vitest";
import { readDrawing, type Drawing } from "./model";
import { MAX_SHARED, positionDraft, useDrawings } from "./store";

const make = (over: object = {}): Drawing =>
  readDrawing({ id: `d${Math.random()}`, symbol: "EURUSD", tool: "HLINE", p1: { time: 1, price: 1.1 }, createdTimeframe: "H1", ...over })!;

describe("drawings store", () => {
  beforeEach(() => useDrawings.setState({ drawings: [], selectedId: null, history: { past: [], future: [] }, hideAll: false }));

  it("records one step per change, none for an unrecorded drag move, one for its commit", () => {
    const s = useDrawings.getState;
    const d = make();
    s().addDrawing(d);
    expect(s().selectedId).toBe(d.id);
    const before = s().drawings[0];
    s().updateDrawing(d.id, { p1: { time: 2, price: 1.2 } }, false);
    s().updateDrawing(d.id, { p1: { time: 3, price: 1.3 } }, false);
    s().commitDrawingEdit(before);
    expect(s().history.past).toHaveLength(2);
    s().undo();
    expect(s().drawings[0].p1).toEqual({ time: 1, price: 1.1 });
    expect(s().selectedId).toBeNull();
    s().undo();
    expect(s().drawings).toEqual([]);
    s().redo();
    s().redo();
    expect(s().drawings[0].p1).toEqual({ time: 3, price: 1.3 });
  });

  it("a partial style change keeps the rest; hiding all unselects", () => {
    const s = useDrawings.getState;
    const d = make();
    s().addDrawing(d);
    s().updateDrawing(d.id, { style: { color: "#ff0000" } });
    expect(s().drawings[0].style).toMatchObject({ color: "#ff0000", lineWidth: 2, showPriceLabels: true });
    s().toggleHideAllDrawings();
    expect(s().selectedId).toBeNull();
  });

  it("shares a symbol's drawings up to the limit with the broker offset, and unshares them", () => {
    const s = useDrawings.getState;
    const already = Array.from({ length: MAX_SHARED - 1 }, (_, i) => make({ id: `x${i}`, symbol: "XAUUSD", shared: true }));
    useDrawings.setState({ drawings: [...already, make({ id: "a" }), make({ id: "b" }), make({ id: "c" })] });
    expect(s().setSymbolDrawingsShared("EURUSD", true, 7200)).toBe(2);
    const eur = s().drawings.filter((d) => d.symbol === "EURUSD");
    expect(eur.map((d) => [d.shared ?? false, d.sharedOffsetSec])).toEqual([[true, 7200], [false, undefined], [false, undefined]]);
    s().setSymbolDrawingsShared("EURUSD", false, 0);
    expect(s().drawings.filter((d) => d.symbol === "EURUSD" && d.shared)).toEqual([]);
  });

  it.each([
    ["a long whose entry is at the ask is a market buy", "LONG_POSITION", 1.1002, { side: "BUY", action: "MARKET" }],
    ["a long below the ask is a buy limit", "LONG_POSITION", 1.09, { side: "BUY", action: "LIMIT" }],
    ["a short below the bid is a sell stop", "SHORT_POSITION", 1.09, { side: "SELL", action: "STOP" }],
  ] as const)("%s", (_, tool, entry, want) => {
    const d = make({ tool, p1: { time: 1, price: entry }, p2: { time: 9, price: 1.2 }, p3: { time: 9, price: 1.0 } });
    const tick = { symbol: "EURUSD", bid: 1.1, ask: 1.1002, spread: 2, ts: 0 };
    const info = { point: 0.00001 } as never;
    expect(positionDraft(d, tick as never, info, 5)).toEqual({ symbol: "EURUSD", ...want, entryPrice: entry, tp: 1.2, sl: 1.0, sourceDrawingId: d.id, nonce: 5, stage: false });
    expect(positionDraft(make(), tick as never, info, 5)).toBeNull();
  });
});
