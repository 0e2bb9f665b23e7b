import { describe, expect, it } from "vitest";
import { applyFeed, fairSplit, feedCursors, handleProblem, mentorDrawingsFor, nextPollDelay, readFeedReply, symbolsMatch, type FollowedMentor } from "./mentor";

describe("handles", () => {
  it.each([
    ["@ab", "Use 3-20 characters."],
    ["a".repeat(21), "Use 3-20 characters."],
    ["1trader", "Start with a letter."],
    ["sarah-fx", "Use only letters, digits and _."],
    ["TheVANTORIXpro", "That handle is reserved."],
    ["  @Sarah_FX1 ", null],
  ])("%s → %s", (h, want) => expect(handleProblem(h)).toBe(want));
});

describe("symbol matching", () => {
  it.each([
    ["XAUUSD.pro", "XAUUSD", true],
    ["XAUUSD.pro", "GOLD", true],
    ["EURUSDm", "EURUSD", true],
    ["EURUSD.m", "EURUSD", true],
    ["EURUSDpro", "EURUSD", true],
    ["GOLD", "XAUUSD", true],
    ["#US30", "US30", true],
    ["SILVER", "XAGUSD", true],
    ["EURUSDX", "EURUSD", true],
    ["EURUSD", "EURGBP", false],
    ["EURUSD", "EURUSDXXXX", false],
    ["US30", "US30X", false],
    ["XAUUSD", "XAGUSD", false],
  ])("%s and %s → %s", (a, b, want) => {
    expect(symbolsMatch(a, b)).toBe(want);
    expect(symbolsMatch(b, a)).toBe(want);
  });
});

describe("fair split of the 400 places", () => {
  it.each([
    [[350, 100], [300, 100]],
    [[500, 10], [390, 10]],
    [[100, 50], [100, 50]],
    [[401], [400]],
    [[200, 200, 200], [133, 133, 134]],
  ])("%j → %j", (counts, want) => {
    const m = new Map(counts.map((n, i) => [`m${i}`, n]));
    const got = fairSplit(m);
    expect(counts.map((_, i) => got.get(`m${i}`))).toEqual(want);
    expect([...got.values()].reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(400);
  });
});

const rec = (id: string, symbol = "XAUUSD.pro", extra: Record<string, unknown> = {}) => ({
  id,
  symbol,
  data: { id, symbol, tool: "HLINE", createdTimeframe: "H1", p1: { time: 1000, price: 1 }, ...extra },
});

describe("the mentor feed", () => {
  it("applies full replies, deltas, cursor-only replies and drops mentors left out", () => {
    let feeds = applyFeed(new Map(), readFeedReply({ mentors: [{ mentorId: "m1", cursor: 5, sharing: true, full: true, drawings: [rec("a"), rec("b")] }, { mentorId: "m2", cursor: 1, full: true, drawings: [] }] }));
    expect([...feeds.get("m1")!.drawings.keys()]).toEqual(["a", "b"]);
    expect(feeds.get("m1")!.drawings.get("a")!.locked).toBe(true);
    const before = feeds.get("m1")!.drawings;
    feeds = applyFeed(feeds, readFeedReply({ mentors: [{ mentorId: "m1", cursor: 6, sharing: true, full: false, drawings: [], removed: [] }] }));
    expect(feeds.get("m1")!.cursor).toBe(6);
    expect(feeds.get("m1")!.drawings).toBe(before);
    expect(feeds.has("m2")).toBe(false);
    // an invalid drawing counts as removed; a changed one moves to the newest place
    feeds = applyFeed(feeds, readFeedReply({ mentors: [{ mentorId: "m1", cursor: 7, sharing: true, full: false, drawings: [rec("a", "XAUUSD.pro", { p1: { time: 9, price: 2 } }), { id: "b", symbol: "X", data: { broken: true } }, rec("c")], removed: [] }] }));
    expect([...feeds.get("m1")!.drawings.keys()]).toEqual(["a", "c"]);
    expect(feeds.get("m1")!.drawings.get("a")!.p1.time).toBe(9);
    feeds = applyFeed(feeds, readFeedReply({ mentors: [{ mentorId: "m1", cursor: 8, sharing: false, full: true, drawings: [rec("z")] }] }));
    expect([...feeds.get("m1")!.drawings.keys()]).toEqual(["z"]);
    expect(feedCursors([{ mentorId: "m1" } as FollowedMentor, { mentorId: "m9" } as FollowedMentor], feeds)).toEqual({ m1: 8 });
  });

  it("shows on a chart the matching drawings, renamed and moved to the chart's broker clock, newest kept", () => {
    const mentors: FollowedMentor[] = [
      { mentorId: "m1", handle: "Ann", displayName: "", status: "approved" },
      { mentorId: "m2", handle: "Bob", displayName: "", status: "approved" },
      { mentorId: "m3", handle: "Hid", displayName: "", status: "approved" },
    ];
    const many = Array.from({ length: 350 }, (_, i) => rec(`a${i}`, "XAUUSD.pro", { sharedOffsetSec: 7200, shared: true }));
    const feeds = applyFeed(new Map(), readFeedReply({
      mentors: [
        { mentorId: "m1", cursor: 1, full: true, sharing: true, drawings: [...many, rec("other", "EURUSD")] },
        { mentorId: "m2", cursor: 1, full: true, sharing: true, drawings: Array.from({ length: 100 }, (_, i) => rec(`b${i}`, "GOLD", { timeframes: ["H1", "H4"] })) },
        { mentorId: "m3", cursor: 1, full: true, sharing: true, drawings: [rec("h")] },
      ],
    }));
    const shown = mentorDrawingsFor({ symbol: "XAUUSD", timeframe: "H1", offsetSec: 3600 }, mentors, new Set(["m1", "m2"]), feeds);
    const by = (id: string) => shown.filter((d) => d.mentorId === id);
    expect(by("m1")).toHaveLength(300);
    expect(by("m2")).toHaveLength(100);
    expect(by("m1")[0].id).toBe("mentor:m1:a50");
    expect(by("m1")[0].symbol).toBe("XAUUSD");
    expect(by("m1")[0].p1.time).toBe(1000 - 3600);
    expect(by("m2")[0].p1.time).toBe(1000);
    expect(shown.every((d) => d.locked)).toBe(true);
    expect(mentorDrawingsFor({ symbol: "XAUUSD", timeframe: "M5" }, mentors, new Set(["m2"]), feeds)).toHaveLength(0);
  });

  it.each([
    [{ failed: true, liveUp: true, hidden: false, sinceFollowingMs: 0 }, 15_000],
    [{ failed: false, liveUp: true, hidden: false, sinceFollowingMs: 0 }, 60_000],
    [{ failed: false, liveUp: true, hidden: false, sinceFollowingMs: 50_000 }, 10_000],
    [{ failed: false, liveUp: false, hidden: true, sinceFollowingMs: 0 }, 30_000],
    [{ failed: false, liveUp: false, hidden: false, sinceFollowingMs: 0 }, 3_000],
  ])("next poll after %j: %i ms", (o, ms) => expect(nextPollDelay(o)).toBe(ms));
});

