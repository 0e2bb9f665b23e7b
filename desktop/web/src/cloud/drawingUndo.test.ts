import { describe, expect, it } from "vitest";
import { fingerprint } from "../contract/fingerprint";
import { readDrawing, type Drawing } from "../drawings/model";
import { useDrawings } from "../drawings/store";
import { drawingsFromCloud, mergeFull, pendingChanges, toCloud, type Fingerprints } from "./drawingSync";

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
