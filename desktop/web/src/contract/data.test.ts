import { describe, expect, it } from "vitest";
import type { Bar } from "./types";
import { mergeBarLists, mergeRates, olderBarsDecision, MAX_BARS_PER_SERIES } from "./rates";
import { mergeChartSettings, defaultChartSettings, PRESETS, loadChartSettings, CHART_SETTINGS_KEY } from "./settings";
import { readRecentSymbols, pushRecent, readDockLayout, clampDockHeight, type KeyValueStore } from "./storage";
import { decodeActiveChart, encodeMessage } from "./crosswindow";

const bar = (time: number, close = time): Bar => ({ time, open: close, high: close, low: close, close, volume: 1 });
const times = (bars: Bar[]) => bars.map((b) => b.time);

function memoryStore(init: Record<string, string> = {}): KeyValueStore {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
  };
}

describe("merging RATES into a series", () => {
  const stored = [bar(100), bar(200), bar(300)];
  it.each([
    ["fresh load into an empty series", [], undefined, [bar(1), bar(2)], undefined, [1, 2], undefined],
    ["fresh load without bars keeps the series", stored, undefined, [], undefined, [100, 200, 300], undefined],
    ["fresh load after the series replaces it", stored, undefined, [bar(400), bar(500)], undefined, [400, 500], undefined],
    ["fresh load overlapping keeps the older stored bars", stored, undefined, [bar(200, 7), bar(400)], undefined, [100, 200, 400], undefined],
    ["fresh load clears an end mark", stored, "end", [bar(300), bar(400)], undefined, [100, 200, 300, 400], undefined],
    ["fresh load keeps a loading mark", stored, "loading", [bar(300)], undefined, [100, 200, 300], "loading"],
    ["older page goes in front", stored, "loading", [bar(10), bar(50), bar(100)], 100, [10, 50, 100, 200, 300], undefined],
    ["older page adding nothing marks the end", stored, "loading", [bar(100), bar(200)], 100, [100, 200, 300], "end"],
    ["empty older page marks the end", stored, "loading", [], 100, [100, 200, 300], "end"],
  ] as const)("%s", (_n, s, mark, incoming, before, wantTimes, wantMark) => {
    const r = mergeRates([...s], mark, [...incoming], before);
    expect(times(r.bars)).toEqual(wantTimes);
    expect(r.mark).toBe(wantMark);
  });

  it("the new bar wins on an overlapping fresh load", () => {
    const r = mergeRates(stored, undefined, [bar(200, 7), bar(400)], undefined);
    expect(r.bars[1].close).toBe(7);
  });

  it("puts unordered bars in time order", () => {
    expect(times(mergeRates([], undefined, [bar(3), bar(1), bar(2)], undefined).bars)).toEqual([1, 2, 3]);
  });
});

describe("joining bar lists", () => {
  it.each([
    ["first empty", [], [bar(1)], [1]],
    ["second empty", [bar(1)], [], [1]],
    ["disjoint", [bar(1), bar(2)], [bar(3)], [1, 2, 3]],
    ["overlapping", [bar(1), bar(3)], [bar(2), bar(3, 9)], [1, 2, 3]],
  ])("%s", (_n, a, b, want) => expect(times(mergeBarLists(a, b))).toEqual(want));
  it("the second list wins", () => expect(mergeBarLists([bar(3)], [bar(3, 9)])[0].close).toBe(9));
});

describe("asking for older bars", () => {
  const bars = [bar(100), bar(200)];
  it.each([
    ["no link", { linked: false, bars, mark: undefined, eaVersionBelowMin: false }, { kind: "none" }],
    ["no bars", { linked: true, bars: [], mark: undefined, eaVersionBelowMin: false }, { kind: "none" }],
    ["already loading", { linked: true, bars, mark: "loading", eaVersionBelowMin: false }, { kind: "none" }],
    ["already at the end", { linked: true, bars, mark: "end", eaVersionBelowMin: false }, { kind: "none" }],
    ["old Expert Advisor", { linked: true, bars, mark: undefined, eaVersionBelowMin: true }, { kind: "end" }],
    ["cap reached", { linked: true, bars: Array.from({ length: MAX_BARS_PER_SERIES }, (_, i) => bar(i)), mark: undefined, eaVersionBelowMin: false }, { kind: "end" }],
    ["sends before the oldest bar", { linked: true, bars, mark: undefined, eaVersionBelowMin: false }, { kind: "send", before: 100 }],
  ] as const)("%s", (_n, input, want) => expect(olderBarsDecision(input as never)).toEqual(want));
});

describe("chart settings read from storage", () => {
  it.each([
    ["nothing stored", undefined],
    ["not an object", "dark"],
    ["an array", [1, 2]],
    ["null", null],
  ])("%s gives the defaults", (_n, stored) => {
    expect(mergeChartSettings(stored)).toEqual(defaultChartSettings());
  });

  it("keeps valid fields, drops mistyped ones, and fills what is missing", () => {
    const s = mergeChartSettings({
      timezone: "Europe/Berlin",
      hour12: "yes",
      showVolume: true,
      appearance: { preset: "custom", upColor: "#00ff00", downColor: "javascript:alert(1)", gridVisible: false },
    });
    expect(s.timezone).toBe("Europe/Berlin");
    expect(s.hour12).toBe(false);
    expect(s.showVolume).toBe(true);
    expect(s.showBidAskLines).toBe(true);
    expect(s.appearance).toEqual({ ...PRESETS.dark, preset: "custom", upColor: "#00ff00", gridVisible: false });
  });

  it("an unreadable stored text counts as absent", () => {
    expect(loadChartSettings(memoryStore({ [CHART_SETTINGS_KEY]: "{not json" }))).toEqual(defaultChartSettings());
  });

  it("a storage that throws counts as empty", () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {},
    };
    expect(loadChartSettings(broken)).toEqual(defaultChartSettings());
    expect(readRecentSymbols(broken)).toEqual([]);
  });
});

describe("recent symbols and dock layout", () => {
  it("reads only distinct non-empty names, at most eight", () => {
    const store = memoryStore({ "vantorix:recent-symbols": JSON.stringify(["A", 3, "", "A", "B", "C", "D", "E", "F", "G", "H", "I"]) });
    expect(readRecentSymbols(store)).toEqual(["A", "B", "C", "D", "E", "F", "G", "H"]);
  });
  it("puts a symbol in front without repeating it", () => {
    expect(pushRecent(["A", "B", "C"], "B")).toEqual(["B", "A", "C"]);
    expect(pushRecent(["1", "2", "3", "4", "5", "6", "7", "8"], "9")).toEqual(["9", "1", "2", "3", "4", "5", "6", "7"]);
  });
  it("reads the dock layout defensively", () => {
    expect(readDockLayout(memoryStore({ "vantorix:dock-layout": '{"height":"x","collapsed":true}' }))).toEqual({ height: 230, collapsed: true });
    expect(readDockLayout(memoryStore())).toEqual({ height: 230, collapsed: false });
  });
  it.each([
    [50, 900, 120],
    [700, 900, 592],
    [300, 900, 300],
    [300, 380, 120],
  ])("dock height %i in a window of %i is %i", (h, wh, want) => expect(clampDockHeight(h, wh)).toBe(want));
});

describe("messages between windows", () => {
  it("the same content written twice differs by its nonce", () => {
    const body = { windowId: "chart-1", symbol: "EURUSD", timeframe: "H1" };
    expect(encodeMessage(body)).not.toBe(encodeMessage(body));
    expect(decodeActiveChart(encodeMessage(body))).toEqual(body);
  });
  it.each([
    ["unreadable", "{"],
    ["no window id", JSON.stringify({ symbol: "EURUSD", timeframe: "H1" })],
    ["symbol not a text", JSON.stringify({ windowId: "main", symbol: 5, timeframe: "H1" })],
    ["unknown timeframe", JSON.stringify({ windowId: "main", symbol: "EURUSD", timeframe: "H2" })],
    ["absent", null],
  ])("%s is ignored", (_n, text) => expect(decodeActiveChart(text)).toBeNull());
});
