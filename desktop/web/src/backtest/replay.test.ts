import { describe, expect, it } from "vitest";
import type { Bar } from "../contract/types";
import {
  advance,
  barEnd,
  barsToProcess,
  closedCount,
  currentClose,
  formingBar,
  frameAt,
  horizonOf,
  processedStart,
  startAt,
  stepTarget,
  tickSeconds,
  visibleBars,
  type ReplayData,
} from "./replay";

const T = 1_699_999_200; // a whole hour
const H = 3600;
const bar = (time: number, open: number, high: number, low: number, close: number, volume = 10): Bar => ({ time, open, high, low, close, volume });

// Three hours back to back, then the next day's first hour (a weekend-like gap).
const H1: Bar[] = [
  bar(T, 1.1, 1.11, 1.09, 1.1),
  bar(T + H, 1.1, 1.12, 1.09, 1.11),
  bar(T + 2 * H, 1.11, 1.115, 1.105, 1.112),
  bar(T + 86_400, 1.113, 1.12, 1.11, 1.118),
];
// One-minute bars of the second hour: the first two minutes as written, the rest flat.
const M1: Bar[] = [
  bar(T + H, 1.1, 1.105, 1.098, 1.102, 3),
  bar(T + H + 60, 1.102, 1.13, 1.101, 1.125, 4),
  ...Array.from({ length: 58 }, (_, i) => bar(T + H + 120 + i * 60, 1.11, 1.11, 1.11, 1.11, 1)),
];

const withM1: ReplayData = { bars: H1, step: H, m1: M1, m1From: T + H, m1Until: T + 2 * H };
const barsOnly: ReplayData = { bars: H1, step: H, m1: [], m1From: null, m1Until: null };

describe("bar ends and closed bars", () => {
  it("a bar ends after its duration, or earlier at the next bar's time", () => {
    expect([0, 1, 2, 3].map((i) => barEnd(H1, i, H) - T)).toEqual([H, 2 * H, 3 * H, 86_400 + H]);
    const short = [bar(0, 1, 1, 1, 1), bar(1800, 1, 1, 1, 1)];
    expect(barEnd(short, 0, 4 * H)).toBe(1800);
  });

  it.each([
    [H - 1, 0],
    [H, 1],
    [3 * H, 3],
    [50_000, 3],
    [86_400 + H, 4],
  ])("at T+%d, %d bars have closed", (dt, n) => {
    expect(closedCount(H1, H, T + dt)).toBe(n);
  });

  it("a picked time in a gap starts at the end of the last bar before it; the next step closes the first bar after it", () => {
    const start = startAt(H1, H, T + 86_400 - 1);
    expect(start).toBe(T + 3 * H);
    expect(stepTarget(barsOnly, start!)).toBe(T + 86_400 + H);
    expect(startAt(H1, H, T - 1)).toBeNull();
  });
});

describe("the forming bar", () => {
  it.each([
    // Two minutes ended: the open is the hour's, the high is held to the hour's high, the close inside its range.
    [150, { time: T + H, open: 1.1, high: 1.12, low: 1.098, close: 1.12, volume: 7 }],
    // No minute has ended yet: a bar standing at its open.
    [30, { time: T + H, open: 1.1, high: 1.1, low: 1.1, close: 1.1, volume: 0 }],
    // At its start the hour has not begun to form; at its end it has closed.
    [0, null],
    [H, null],
  ])("at %d s into the second hour", (dt, want) => {
    expect(formingBar(withM1, T + H + dt)).toEqual(want);
  });

  it("no bar forms before the one-minute data begins, nor on a replay without it", () => {
    expect(formingBar(withM1, T + 1800)).toBeNull();
    expect(formingBar(barsOnly, T + H + 150)).toBeNull();
  });

  it("the chart shows the closed bars and the forming bar; the price is the forming close", () => {
    const f = frameAt(withM1, T + H + 150);
    expect(f.closed).toBe(1);
    expect(visibleBars(withM1, f).map((b) => [b.time, b.close])).toEqual([
      [T, 1.1],
      [T + H, 1.12],
    ]);
    expect(currentClose(withM1, f)).toBe(1.12);
    expect(currentClose(barsOnly, frameAt(barsOnly, T + H + 150))).toBe(1.1);
  });
});

describe("moving the cursor", () => {
  it.each([
    ["inside a bar", barsOnly, H + 100, 500, H + 600],
    ["across a bar's end, with the rest", barsOnly, H + 3000, 1200, 2 * H + 600],
    ["no further than the next bar's end", barsOnly, H + 3000, 9000, 3 * H],
    ["over a gap to the next bar's time", barsOnly, 3 * H, 600, 86_400 + 600],
    ["not past the last bar", barsOnly, 86_400 + H, 600, 86_400 + H],
    ["not past the one-minute data", withM1, 2 * H - 200, 1000, 2 * H],
  ])("%s", (_, d, from, delta, to) => {
    expect(advance(d, T + from, delta)).toBe(T + to);
  });

  it("a tick counts at most 250 ms of elapsed time", () => {
    expect([tickSeconds(50, 1, H), tickSeconds(400, 3, H)]).toEqual([180, 2700]);
    expect(tickSeconds(100, 0.1, 60)).toBeCloseTo(0.6, 12);
  });

  it.each([
    [H + 10, 2 * H],
    [2 * H, 3 * H],
    [86_400 + H, null],
  ])("a step from T+%d goes to %s", (from, to) => {
    expect(stepTarget(barsOnly, T + from)).toBe(to === null ? null : T + to);
  });

  it("the horizon is the newest bar's end, or the one-minute data's end when that is sooner", () => {
    expect([horizonOf(barsOnly), horizonOf(withM1)]).toEqual([T + 86_400 + H, T + 2 * H]);
  });
});

describe("bars the account walks", () => {
  it("one-minute bars that ended by the cursor when there are any", () => {
    const r = barsToProcess(withM1, T + H, T + H + 150);
    expect([r.bars.map((b) => b.time - T), r.until - T]).toEqual([[H, H + 60], H + 120]);
    expect(barsToProcess(withM1, r.until, T + H + 170).bars).toEqual([]);
    expect(processedStart(withM1, T + H + 150)).toBe(T + H + 120);
  });

  it("else the chart bars that ended by the cursor", () => {
    const r = barsToProcess(barsOnly, T, T + 3 * H + 10);
    expect([r.bars.length, r.until]).toEqual([3, T + 3 * H]);
    expect(barsToProcess(barsOnly, T + H, T + 2 * H).bars.map((b) => b.time)).toEqual([T + H]);
    expect(processedStart(barsOnly, T + H + 150)).toBe(T + H);
  });
});
