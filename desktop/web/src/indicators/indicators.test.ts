import { describe, expect, it } from "vitest";
import type { Bar } from "../contract/types";
import { defaultIndicator, indicatorName, readIndicator, readIndicators, type RsiIndicator, type SessionsIndicator } from "./model";
import { createEma, createRsi, sourceValue } from "./series";
import { SessionBoxes, sessionDay, sessionsShownOn, zoneOffsetMinutes } from "./sessions";

const bar = (time: number, close: number, o: Partial<Bar> = {}): Bar => ({ time, open: close, high: close, low: close, close, volume: 1, ...o });
const closes = (xs: number[]) => xs.map((c, i) => bar(i * 60, c));
const round = (v: number | null) => (v === null ? null : Math.round(v * 1e6) / 1e6);

describe("EMA", () => {
  it.each([
    ["seeds with the simple mean of the first n", 3, [1, 2, 3, 4], [null, null, 2, 3]],
    ["length 1 follows the source", 1, [5, 7, 6], [5, 7, 6]],
    // α = 2/3 for length 2: 1.5, then 2/3·5 + 1/3·1.5 = 3.833333
    ["smooths with α = 2/(n+1)", 2, [1, 2, 5], [null, 1.5, 3.833333]],
    ["a non-finite source repeats the previous value", 2, [1, 3, NaN, 3], [null, 2, 2, 2.666667]],
    ["non-finite values do not count towards the seed", 2, [NaN, 1, 3], [null, null, 2]],
  ])("%s", (_, n, xs, want) => {
    const e = createEma(n);
    e.reset(closes(xs));
    expect(e.values.map(round)).toEqual(want);
  });

  it("a live update of the last bar recomputes it from the state before; earlier bars are ignored", () => {
    const e = createEma(3);
    e.reset(closes([1, 2, 3]));
    expect(e.update(bar(120, 6))).toBe(true);
    expect(e.last()).toBe(3); // (1+2+6)/3
    e.update(bar(180, 4));
    expect(e.last()).toBe(3.5);
    expect(e.update(bar(60, 100))).toBe(false);
    expect(e.values).toEqual([null, null, 3, 3.5]);
    // The same result as a full recompute.
    const full = createEma(3);
    full.reset(closes([1, 2, 6, 4]));
    expect(full.values).toEqual(e.values);
  });
});

describe("RSI (Wilder)", () => {
  it.each([
    ["a series that only rises gives 100", [1, 2, 3, 4, 5], [null, null, 100, 100, 100]],
    ["a flat series gives 100 (no loss)", [5, 5, 5, 5], [null, null, 100, 100]],
    ["a series that only falls gives 0", [5, 4, 3, 2], [null, null, 0, 0]],
    // n = 2: changes +2, −1 → avg 1 and 0.5 → 66.666667; then +1: gain (1·1+1)/2 = 1, loss 0.25 → 80
    ["averages the first n changes, then smooths", [10, 12, 11, 12], [null, null, 66.666667, 80]],
  ])("%s", (_, xs, want) => {
    const r = createRsi(2);
    r.reset(closes(xs));
    expect(r.values.map(round)).toEqual(want);
  });

  it("a live update of the last bar equals a full recompute", () => {
    const r = createRsi(2);
    r.reset(closes([10, 12, 11, 12]));
    r.update(bar(180, 9));
    const full = createRsi(2);
    full.reset(closes([10, 12, 11, 9]));
    expect(r.values).toEqual(full.values);
  });
});

describe("price sources", () => {
  const b = bar(0, 4, { open: 1, high: 6, low: 2 });
  it.each([
    ["close", 4], ["open", 1], ["high", 6], ["low", 2], ["hl2", 4], ["hlc3", 4], ["ohlc4", 3.25],
  ] as const)("%s", (s, v) => expect(sourceValue(b, s)).toBe(v));
});

describe("indicator records", () => {
  it("reads fields against the type's defaults", () => {
    const rsi = readIndicator({ id: "r", type: "RSI", length: 0, lineWidth: 5, upperLevel: 20, lowerLevel: 80, middleLevel: 100, color: "red", bandOpacity: 2, source: "median", showBand: "yes" }) as RsiIndicator;
    expect(rsi).toMatchObject({ length: 14, lineWidth: 2, upperLevel: 80, lowerLevel: 20, middleLevel: 50, color: "#a78bfa", bandOpacity: 0.1, source: "close", showBand: true, visible: true });
    expect(readIndicator({ id: "e", type: "EMA", length: 2.5 })).toMatchObject({ length: 9 });
    expect(readIndicator({ id: "e", type: "EMA", length: 500, lineStyle: "dotted", visible: false })).toMatchObject({ length: 500, lineStyle: "dotted", visible: false });
  });

  it.each([
    ["no id", { type: "EMA" }],
    ["a number id", { id: 3, type: "EMA" }],
    ["another type", { id: "x", type: "MACD" }],
    ["not an object", "EMA"],
  ])("drops a record with %s", (_, raw) => expect(readIndicator(raw)).toBeNull());

  it("keeps the first five and drops duplicate ids", () => {
    const raw = ["a", "b", "a", "c", "d", "e", "f", "g"].map((id) => ({ id, type: "EMA" }));
    expect(readIndicators(raw).map((i) => i.id)).toEqual(["a", "b", "c", "d", "e"]);
    expect(readIndicators({})).toEqual([]);
  });

  it("reads sessions: at most six, ids and fields filled from the default at the same position", () => {
    const s = readIndicator({
      id: "s",
      type: "SESSIONS",
      daysBack: 61,
      sessions: [
        { name: "A very long session name that goes on", start: "24:00", end: "7:00", timezone: "Mars/Olympus" },
        { id: "x", start: "22:00", end: "06:00", timezone: "UTC", color: "#ABCDEF" },
        { id: "x" },
        { id: "y" }, { id: "z" }, { id: "w" }, { id: "v" }, { id: "u" },
      ],
    }) as SessionsIndicator;
    expect(s.daysBack).toBe(10);
    expect(s.sessions.map((x) => x.id)).toEqual(["s1", "x", "y", "z", "w"]);
    expect(s.sessions[0]).toEqual({ id: "s1", name: "A very long session name", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" });
    expect(s.sessions[1]).toMatchObject({ name: "London", start: "22:00", end: "06:00", timezone: "UTC", color: "#ABCDEF" });
    expect(s.sessions[3]).toMatchObject({ name: "Asia", timezone: "Asia/Tokyo" });
  });

  it("names indicators and gives the n-th EMA its length and colour", () => {
    expect([0, 1, 2, 3, 4, 5].map((n) => defaultIndicator("EMA", "e", n)).map((e) => [indicatorName(e), (e as { color: string }).color])).toEqual([
      ["EMA 9", "#f59e0b"], ["EMA 21", "#38bdf8"], ["EMA 50", "#a78bfa"], ["EMA 100", "#f472b6"], ["EMA 200", "#34d399"], ["EMA 9", "#f59e0b"],
    ]);
    expect(indicatorName({ ...(defaultIndicator("RSI", "r") as RsiIndicator), source: "hlc3" })).toBe("RSI 14 (H+L+C)/3");
    expect(indicatorName(defaultIndicator("SESSIONS", "s"))).toBe("Sessions");
  });
});

describe("session days", () => {
  const at = (iso: string) => Date.parse(iso) / 1000;
  const DAY = (iso: string) => Math.floor(Date.parse(iso) / 86_400_000);

  it.each([
    ["inside a day session", { start: "08:00", end: "17:00", timezone: "UTC" }, "2026-03-02T08:00:00Z", "2026-03-02"],
    ["the end minute is outside", { start: "08:00", end: "17:00", timezone: "UTC" }, "2026-03-02T17:00:00Z", null],
    ["start equal to end takes the whole day", { start: "00:00", end: "00:00", timezone: "UTC" }, "2026-03-02T23:59:00Z", "2026-03-02"],
    ["across midnight, before the end goes to the day before", { start: "22:00", end: "06:00", timezone: "UTC" }, "2026-03-03T05:00:00Z", "2026-03-02"],
    ["across midnight, after the start", { start: "22:00", end: "06:00", timezone: "UTC" }, "2026-03-02T23:00:00Z", "2026-03-02"],
    ["across midnight, the gap", { start: "22:00", end: "06:00", timezone: "UTC" }, "2026-03-03T12:00:00Z", null],
    // New York on summer time (UTC−4) from 8 March 2026: 08:00 local is 12:00 UTC.
    ["New York before the change (UTC−5)", { start: "08:00", end: "17:00", timezone: "America/New_York" }, "2026-03-06T12:30:00Z", null],
    ["New York after the change (UTC−4)", { start: "08:00", end: "17:00", timezone: "America/New_York" }, "2026-03-09T12:30:00Z", "2026-03-09"],
    // London leaves summer time on 25 October 2026: 08:00 local is 08:00 UTC from then.
    ["London in summer time", { start: "08:00", end: "17:00", timezone: "Europe/London" }, "2026-10-23T07:30:00Z", "2026-10-23"],
    ["London after the change", { start: "08:00", end: "17:00", timezone: "Europe/London" }, "2026-10-26T07:30:00Z", null],
    ["Tokyo's session day is Tokyo's date", { start: "09:00", end: "18:00", timezone: "Asia/Tokyo" }, "2026-03-02T00:30:00Z", "2026-03-02"],
  ])("%s", (_, s, iso, day) => {
    expect(sessionDay(at(iso), s)).toBe(day === null ? null : DAY(`${day}T00:00:00Z`));
  });

  it("zone offsets follow daylight saving", () => {
    expect(zoneOffsetMinutes("America/New_York", at("2026-03-08T06:00:00Z"))).toBe(-300);
    expect(zoneOffsetMinutes("America/New_York", at("2026-03-08T07:00:00Z"))).toBe(-240);
    expect(zoneOffsetMinutes("Asia/Kolkata", at("2026-03-08T07:00:00Z"))).toBe(330);
  });
});

describe("session boxes", () => {
  const h = (iso: string) => Date.parse(iso) / 1000;
  const night = [{ id: "n", name: "Night", enabled: true, start: "22:00", end: "06:00", timezone: "UTC", color: "#000000" }];

  it("a session across midnight puts 23:00 and the next day's 05:00 into one box", () => {
    const boxes = new SessionBoxes(night, 0);
    boxes.reset([
      bar(h("2026-03-02T21:00:00Z"), 1, { high: 9, low: 0 }),
      bar(h("2026-03-02T23:00:00Z"), 1, { high: 3, low: 1 }),
      bar(h("2026-03-03T05:00:00Z"), 1, { high: 4, low: 0.5 }),
      bar(h("2026-03-03T22:00:00Z"), 1, { high: 2, low: 2 }),
    ]);
    expect(boxes.boxes.map((b) => [b.startTime, b.endTime, b.high, b.low])).toEqual([
      [h("2026-03-02T23:00:00Z"), h("2026-03-03T05:00:00Z"), 4, 0.5],
      [h("2026-03-03T22:00:00Z"), h("2026-03-03T22:00:00Z"), 2, 2],
    ]);
    expect(boxes.recent(1)).toHaveLength(1);
    expect(boxes.recent(2)).toHaveLength(2);
  });

  it("reads bars on the broker clock and widens the box of a live last bar", () => {
    // Broker time is UTC+2: a broker 00:00 bar is 22:00 UTC, inside the night session.
    const boxes = new SessionBoxes(night, 7200);
    boxes.reset([bar(h("2026-03-02T23:00:00Z"), 1, { high: 1, low: 1 }), bar(h("2026-03-03T00:00:00Z"), 2, { high: 2, low: 2 })]);
    expect(boxes.boxes).toHaveLength(1);
    expect(boxes.boxes[0].startTime).toBe(h("2026-03-03T00:00:00Z"));
    boxes.update(bar(h("2026-03-03T00:00:00Z"), 2, { high: 5, low: 0.2 }));
    expect([boxes.boxes[0].high, boxes.boxes[0].low]).toEqual([5, 0.2]);
  });

  it.each([["M1", true], ["H1", true], ["H4", false], ["D1", false]] as const)("shown on %s: %s", (tf, shown) => {
    expect(sessionsShownOn(tf)).toBe(shown);
  });
});
