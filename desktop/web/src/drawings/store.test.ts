import { beforeEach, describe, expect, it } from "vitest";
import { fingerprint } from "../contract/fingerprint";
import { drawingsFromCloud, mergeFull, pendingChanges, toCloud, type Fingerprints } from "../cloud/drawingSync";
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

describe("undo and redo beside the cloud synchronisation", () => {
  const line = (id: string, price: number) => readDrawing({ id, symbol: "EURUSD", tool: "HLINE", p1: { time: 1, price }, createdTimeframe: "H1" })!;
  const A = line("a", 1);
  const B = line("b", 1);
  const s = useDrawings.getState;

  // Each step is the user's own edit in this window (a drag with a full
  // synchronisation landing while it runs), a push of the pending changes, a full synchronisation against what the cloud then holds (as the
  // main window applies it), another window's write of the stored list, or an
  // undo or redo.
  type Step =
    | ["add", Drawing]
    | ["move", string, number]
    | ["remove", string]
    | ["drag", string, number, Drawing[]]
    | ["push"]
    | ["sync", Drawing[]]
    | ["window", Drawing[]]
    | ["undo"]
    | ["redo"];

  let fps: Fingerprints;
  const viaJson = (ds: Drawing[]) => drawingsFromCloud(JSON.parse(JSON.stringify(ds.map(toCloud))));
  const run = (step: Step) => {
    switch (step[0]) {
      case "add":
        return s().addDrawing(step[1]);
      case "move":
        return s().updateDrawing(step[1], { p1: { time: 1, price: step[2] } });
      case "remove":
        return s().removeDrawing(step[1]);
      case "drag": {
        const before = s().drawings.find((d) => d.id === step[1])!;
        s().updateDrawing(step[1], { p1: { time: 1, price: step[2] } }, false);
        run(["sync", step[3]]);
        s().updateDrawing(step[1], { p1: { time: 1, price: step[2] + 1 } }, false);
        return s().commitDrawingEdit(before);
      }
      case "push": {
        const p = pendingChanges(s().drawings, fps);
        for (const id of p.deletes) delete fps[id];
        Object.assign(fps, p.fps);
        return;
      }
      case "sync": {
        const merged = mergeFull(s().drawings, fps, viaJson(step[1]));
        fps = merged.fps;
        return useDrawings.setState({ drawings: merged.drawings });
      }
      case "window":
        return useDrawings.setState({ drawings: viaJson(step[1]) });
      case "undo":
        return s().undo();
      case "redo":
        return s().redo();
    }
  };
  const shown = (ds: readonly Drawing[]) => ds.map((d) => `${d.id}@${d.p1.price}`);

  // [case, drawings agreed with the cloud at the start, steps, drawings after, push after: upserts, deletes]
  const cases: [string, Drawing[], Step[], string[], string[], string[]][] = [
    ["a sync brings another computer's line after the own one was pushed: undo takes only the own one", [], [["add", A], ["push"], ["sync", [A, B]], ["undo"]], ["b@1"], [], ["a"]],
    ["a sync brings another computer's line before the own one was pushed", [], [["add", A], ["sync", [B]], ["undo"]], ["b@1"], [], []],
    ["another window adds a line: undo takes only the own one", [], [["add", A], ["push"], ["window", [A, B]], ["undo"]], ["b@1"], ["b@1"], ["a"]],
    ["a sync changes another drawing: undo moves back only the own one", [A, B], [["move", "a", 2], ["push"], ["sync", [line("a", 2), line("b", 5)]], ["undo"]], ["a@1", "b@5"], ["a@1"], []],
    ["a sync removes another drawing: it stays removed", [A, B], [["move", "a", 2], ["push"], ["sync", [line("a", 2)]], ["undo"]], ["a@1"], ["a@1"], []],
    ["a sync changes the own edited drawing: the sync's state stays", [A], [["move", "a", 2], ["push"], ["sync", [line("a", 7)]], ["undo"]], ["a@7"], [], []],
    ["a sync removes the own added drawing: undo and redo leave it gone", [], [["add", A], ["push"], ["sync", []], ["undo"], ["redo"]], [], [], []],
    ["an own removal undone comes back beside the sync's new line", [A], [["remove", "a"], ["push"], ["sync", [B]], ["undo"]], ["a@1", "b@1"], ["a@1"], []],
    ["redo after a sync brought a line keeps it", [], [["add", A], ["undo"], ["sync", [B]], ["redo"]], ["a@1", "b@1"], ["a@1"], []],
    ["a sync during a drag is not part of the drag's step", [A, B], [["drag", "a", 2, [A, line("b", 5)]], ["undo"]], ["a@1", "b@5"], [], []],
    ["undo and redo with nothing in between give the edit back", [A, B], [["move", "b", 3], ["push"], ["undo"], ["redo"]], ["a@1", "b@3"], [], []],
  ];
  it.each(cases)("%s", (_name, agreed, steps, want, wantUpserts, wantDeletes) => {
    useDrawings.setState({ drawings: [...agreed], history: { past: [], future: [] } });
    fps = Object.fromEntries(agreed.map((d) => [d.id, fingerprint(d)]));
    for (const step of steps) run(step);
    expect(shown(s().drawings)).toEqual(want);
    const p = pendingChanges(s().drawings, fps);
    expect(shown(p.upserts)).toEqual(wantUpserts);
    expect(p.deletes).toEqual(wantDeletes);
  });
});
