import { describe, expect, it } from "vitest";
import { chartFileName, entriesEqual, EMPTY_ENTRY, joinPositions, rangeFrom, readShot, rMultiple, sniffMime, sortShots, toggleTag } from "./journal";
import { encodeForJournal, inputProblem, sizePlan, type Encoder } from "./imageEncode";
import { keepNotes, notesSaved, readKept } from "./unsavedNotes";
import { backtestText, journalText, JOURNAL_NOT_AVAILABLE, BACKTESTS_NOT_AVAILABLE } from "../contract/unavailable";

describe("tags", () => {
  it.each([
    [["FOMO"], "fomo", []],
    [["Calm"], "  Very   tired\t", ["Calm", "Very tired"]],
    [[], "x".repeat(50), ["x".repeat(40)]],
    [Array.from({ length: 12 }, (_, i) => `t${i}`), "new", Array.from({ length: 12 }, (_, i) => `t${i}`)],
    [["Calm"], "   ", ["Calm"]],
  ])("%j + %j → %j", (list, tag, want) => expect(toggleTag(list, tag)).toEqual(want));
});

const deal = (o: Record<string, unknown>) => ({
  trade: { mt5AccountLogin: 7, positionId: 1, symbol: "EURUSD", side: "BUY", volume: 1, openPrice: 1.1, closePrice: 1.2, initialSl: null, tp: null, netProfit: 0, openTime: "2026-12-01T10:00:00Z", closeTime: "2026-12-01T12:00:00Z", ...o },
  entry: null,
});

describe("joining a position's deals", () => {
  it("a position closed in three deals shows once with summed volume, weighted close and three closes", () => {
    const rows = joinPositions([
      deal({ volume: 0.1, closePrice: 1.2, netProfit: 10.005, initialSl: 0, closeTime: "2026-12-01T12:00:00Z" }),
      deal({ volume: 0.2, closePrice: 1.3, netProfit: 20.111, initialSl: 1.05, openTime: "2026-12-01T09:00:00Z", closeTime: "2026-12-01T13:00:00Z" }),
      deal({ volume: 0.1, closePrice: 1.1, netProfit: -5.1, initialSl: 1.0, closeTime: "2026-12-01T11:00:00Z" }),
      deal({ positionId: 2, closeTime: "2026-12-02T00:00:00Z" }),
      deal({ mt5AccountLogin: 8, closeTime: "2026-11-30T00:00:00Z" }),
    ]);
    expect(rows.map((r) => `${r.mt5AccountLogin}/${r.positionId}`)).toEqual(["7/2", "7/1", "8/1"]);
    const p = rows[1];
    expect(p.deals).toBe(3);
    expect(p.volume).toBe(0.4);
    expect(p.closePrice).toBeCloseTo((0.1 * 1.2 + 0.2 * 1.3 + 0.1 * 1.1) / 0.4, 10);
    expect(p.initialSl).toBe(1.05);
    expect(p.netProfit).toBe(25.02);
    expect(p.openTime).toBe("2026-12-01T09:00:00Z");
    expect(p.closeTime).toBe("2026-12-01T13:00:00Z");
  });

  it.each([
    [{ side: "BUY", openPrice: 100, closePrice: 110, initialSl: 95 }, 2],
    [{ side: "SELL", openPrice: 100, closePrice: 110, initialSl: 105 }, -2],
    [{ side: "SELL", openPrice: 100, closePrice: 97, initialSl: 103 }, 1],
    [{ side: "BUY", openPrice: 100, closePrice: 110, initialSl: null }, null],
  ])("R of %j is %s", (p, r) => expect(rMultiple(p)).toBe(r));

  it("entries compare field by field, tag lists in order", () => {
    expect(entriesEqual({ ...EMPTY_ENTRY, mistakes: ["a", "b"] }, { ...EMPTY_ENTRY, mistakes: ["a", "b"] })).toBe(true);
    expect(entriesEqual({ ...EMPTY_ENTRY, mistakes: ["a", "b"] }, { ...EMPTY_ENTRY, mistakes: ["b", "a"] })).toBe(false);
    expect(entriesEqual({ ...EMPTY_ENTRY, rating: 3 }, EMPTY_ENTRY)).toBe(false);
  });
});

describe("screenshots and file names", () => {
  it("orders a position's screenshots by kind, then time", () => {
    const s = (id: string, kind: string, t: number) => readShot({ id, kind, createdMs: t })!;
    expect(sortShots([s("m1", "manual", 1), s("x", "exit", 5), s("e", "entry", 9), s("m0", "manual", 0)]).map((x) => x.id)).toEqual(["e", "x", "m0", "m1"]);
  });

  it.each([
    [[137, 80, 78, 71], "image/png"],
    [[255, 216, 255], "image/jpeg"],
    [[82, 73, 70, 70, 0, 0, 0, 0, 87, 69, 66, 80], "image/webp"],
    [[1, 2, 3], "application/octet-stream"],
  ])("bytes %j are %s", (b, mime) => expect(sniffMime(Uint8Array.from(b))).toBe(mime));

  it.each([
    ["US 30.cash", "M15", "Vantorix_US-30.cash_M15_2026-03-04_05-06-07.png"],
    ["..#!", "H1", "Vantorix_chart_H1_2026-03-04_05-06-07.png"],
    ["-EUR/USD.", "H1", "Vantorix_EUR-USD_H1_2026-03-04_05-06-07.png"],
  ])("%s %s → %s", (sym, tf, name) => expect(chartFileName(sym, tf, new Date(2026, 2, 4, 5, 6, 7))).toBe(name));

  it("range starts are UTC to the second", () => {
    expect(rangeFrom(7, Date.UTC(2026, 11, 31, 6, 0, 0, 999))).toBe("2026-12-24T06:00:00Z");
    expect(rangeFrom(null)).toBe("2000-01-01T00:00:00Z");
  });
});

describe("journal image encoding", () => {
  it("a 4000×2000 image is scaled to 1600×800 first, then to three quarters three times", () => {
    expect(sizePlan(4000, 2000)).toEqual([
      { width: 1600, height: 800 },
      { width: 1200, height: 600 },
      { width: 900, height: 450 },
      { width: 675, height: 338 },
    ]);
    expect(sizePlan(800, 600)[0]).toEqual({ width: 800, height: 600 });
  });

  const sized = (bytes: (w: number, q: number) => number, webp: boolean) => {
    const tried: string[] = [];
    const enc: Encoder = async (w, _h, type, q) => {
      tried.push(`${type.slice(6)}@${w}/${q}`);
      if (type === "image/webp" && !webp) return null;
      return new Blob([new Uint8Array(bytes(w, q))], { type });
    };
    return { enc, tried };
  };

  it("takes the first encoding within 921,600 bytes, WebP first", async () => {
    const { enc, tried } = sized((w, q) => (w === 1600 && q > 0.8 ? 1_000_000 : 900_000), true);
    const b = await encodeForJournal(4000, 2000, enc);
    expect(b.type).toBe("image/webp");
    expect(tried).toEqual(["webp@1600/0.86", "webp@1600/0.72"]);
  });

  it("falls back to JPEG at the same qualities where WebP cannot be produced", async () => {
    const { enc, tried } = sized((w) => (w > 1200 ? 2_000_000 : 100), false);
    const b = await encodeForJournal(4000, 2000, enc);
    expect(b.type).toBe("image/jpeg");
    expect(tried).toEqual(["webp@1600/0.86", "jpeg@1600/0.86", "jpeg@1600/0.72", "jpeg@1200/0.86"]);
  });

  it("refuses after four sizes", async () => {
    const { enc, tried } = sized(() => 921_601, true);
    await expect(encodeForJournal(4000, 2000, enc)).rejects.toThrow("The image is too large to store");
    expect(tried).toHaveLength(8);
  });

  it.each([
    [{ type: "image/gif", size: 10 }, null],
    [{ type: "image/svg+xml", size: 10 }, "Choose a PNG, JPEG or WebP image"],
    [{ type: "image/png", size: 40 * 1024 * 1024 + 1 }, "The image is larger than 40 MB"],
  ])("an added file %j → %s", (f, want) => expect(inputProblem(f)).toBe(want));
});

it.each([
  [journalText, "Cloud API error (404): Not Found", JOURNAL_NOT_AVAILABLE],
  [journalText, "Cloud API error (500): boom", "Cloud API error (500): boom"],
  [backtestText, "request failed (404)", BACKTESTS_NOT_AVAILABLE],
])("fixed texts for a (404)", (fn, text, want) => expect(fn(text)).toBe(want));

describe("unsaved notes", () => {
  const a = { ...EMPTY_ENTRY, note: "first" };
  const b = { ...EMPTY_ENTRY, note: "first, then more" };
  it("keep the last failure until a save of the very notes kept succeeds", () => {
    let kept = keepNotes({}, "live:1:7", a, "Cloud API error (502): bad gateway");
    kept = keepNotes(kept, "live:1:7", b);
    expect(kept["live:1:7"]).toEqual({ entry: b, error: "Cloud API error (502): bad gateway" });
    // an older save that lands later leaves the newer notes kept
    expect(notesSaved(kept, "live:1:7", a)).toBe(kept);
    expect(notesSaved(kept, "live:1:8", b)).toBe(kept);
    expect(notesSaved(kept, "live:1:7", b)).toEqual({});
    // newer notes saved over the kept ones take them along
    expect(notesSaved(kept, "live:1:7", { ...b, lesson: "wait" }, b)).toEqual({});
  });
  it("read back from storage keep only entries that hold notes", () => {
    expect(readKept("[]")).toEqual({});
    expect(readKept({ "live:1:7": { entry: { note: "x" }, error: "Cloud API error (502): bad gateway" }, "live:1:8": { error: "e" }, "live:1:9": 3 })).toEqual({
      "live:1:7": { entry: { ...EMPTY_ENTRY, note: "x" }, error: "Cloud API error (502): bad gateway" },
    });
  });
});
