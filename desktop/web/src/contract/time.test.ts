import { describe, expect, it } from "vitest";
import { applyTick, barStart, candleTimerText, nextBarStart } from "./candles";
import { dayKey, formatClock, formatDateTime, utcOffsetLabel, zoneOffsetSec } from "./timefmt";
import type { Bar, Timeframe } from "./types";

const utc = (s: string) => Date.parse(s + "Z") / 1000;

describe("bar starts", () => {
  it.each<[string, Timeframe, string]>([
    ["2026-03-04T10:59:59", "M5", "2026-03-04T10:55:00"],
    ["2026-03-04T10:59:59", "H4", "2026-03-04T08:00:00"],
    ["2026-03-04T10:59:59", "D1", "2026-03-04T00:00:00"],
    ["2026-03-04T10:59:59", "W1", "2026-03-01T00:00:00"],
    ["2026-03-01T00:00:00", "W1", "2026-03-01T00:00:00"],
    ["2026-02-28T23:59:59", "W1", "2026-02-22T00:00:00"],
    ["2026-03-31T23:59:59", "MN1", "2026-03-01T00:00:00"],
  ])("%s on %s starts at %s", (t, tf, want) => expect(barStart(utc(t), tf)).toBe(utc(want)));

  it("the month after December is January", () => {
    expect(nextBarStart(utc("2026-12-15T00:00:00"), "MN1")).toBe(utc("2027-01-01T00:00:00"));
  });
});

describe("live candle", () => {
  const last: Bar = { time: utc("2026-03-04T10:55:00"), open: 1, high: 1.2, low: 0.9, close: 1.1, volume: 10 };
  it("a tick one second before the next M5 bar updates the old candle", () => {
    const r = applyTick(last, 1.3, (utc("2026-03-04T11:00:00") - 1) * 1000, "M5")!;
    expect(r.opened).toBe(false);
    expect(r.bar).toEqual({ ...last, high: 1.3, close: 1.3, volume: 11 });
  });
  it("a tick at the bar start opens a new candle with volume 1", () => {
    const r = applyTick(last, 0.8, utc("2026-03-04T11:00:00") * 1000, "M5")!;
    expect(r).toEqual({ opened: true, bar: { time: utc("2026-03-04T11:00:00"), open: 0.8, high: 0.8, low: 0.8, close: 0.8, volume: 1 } });
  });
  it("a low tick lowers the low", () => {
    expect(applyTick(last, 0.5, last.time * 1000, "M5")!.bar.low).toBe(0.5);
  });
  it("nothing to update without bars", () => expect(applyTick(undefined, 1, 0, "M5")).toBeNull());
});

describe("candle timer", () => {
  it.each<[string, Timeframe, string]>([
    ["2026-03-04T10:59:30", "H1", "00:30"],
    ["2026-03-04T10:00:00", "H1", "1:00:00"],
    ["2026-03-04T09:00:01", "H4", "2:59:59"],
    ["2026-03-04T12:00:00", "D1", "12:00:00"],
    ["2026-03-02T12:00:00", "W1", "5d 12h"],
    ["2026-03-04T10:14:59", "M15", "00:01"],
  ])("at broker %s on %s reads %s", (t, tf, want) => expect(candleTimerText(utc(t), tf)).toBe(want));
});

describe("times in the chosen zone", () => {
  const broker = utc("2026-03-04T00:00:00");
  const offset = 2 * 3600;
  it.each([
    ["Server shows broker time as it is", "Server", false, "2026-03-04 00:00"],
    ["UTC moves back by the broker offset", "UTC", false, "2026-03-03 22:00"],
    ["a named zone", "Asia/Tokyo", false, "2026-03-04 07:00"],
    ["a 12-hour clock", "UTC", true, "2026-03-03 10:00 PM"],
    ["an unknown zone falls back to UTC", "Mars/Olympus", false, "2026-03-03 22:00"],
  ])("%s", (_n, zone, h12, want) => expect(formatDateTime(broker, zone, h12, offset)).toBe(want));

  it("clock and day keys follow the same rules", () => {
    expect(formatClock(broker, "Server", false, offset)).toBe("00:00");
    expect(formatClock(utc("2026-03-04T14:30:00"), "Server", true, offset)).toBe("2:30 PM");
    expect(dayKey(broker, "Server", offset)).toBe("2026-03-04");
    expect(dayKey(broker, "UTC", offset)).toBe("2026-03-03");
  });

  it.each([
    [0, "UTC"],
    [7200, "UTC+2"],
    [-18000, "UTC−5"],
    [19800, "UTC+5:30"],
  ])("offset %i reads %s", (s, want) => expect(utcOffsetLabel(s)).toBe(want));

  it("knows a zone's offset", () => {
    expect(zoneOffsetSec("Asia/Kolkata", Date.parse("2026-01-01T00:00:00Z"))).toBe(19800);
    expect(zoneOffsetSec("America/New_York", Date.parse("2026-01-15T12:00:00Z"))).toBe(-18000);
  });
});
