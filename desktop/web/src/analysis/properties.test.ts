// Random and degenerate histories: the detectors and the scan must never
// throw on them and must hand back finite, well-formed results.
import { describe, expect, it } from "vitest";
import { barsFromList, packBars } from "./bars";
import { runDetector, scanContext } from "./detectors";
import { answerScanRequest } from "./protocol";
import { MIN_ENTRY_BARS, NOT_ENOUGH_BARS, type ScanResult } from "./scan";
import type { Bar, Signal } from "./types";
import { SETUP_NAMES } from "./types";

/** Small seeded generator (mulberry32), so a failing case can be replayed by its seed. */
function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Shape = "walk" | "flat" | "gaps" | "spikes" | "steps" | "wild";

/**
 * A history of `n` bars starting near `base`: a random walk, a flat line, a
 * walk with time and price gaps, one with wild spikes, a staircase of
 * equal highs and lows (ties everywhere), or bars drawn at random between 0
 * and twice `base` with no relation to each other.
 */
function history(seed: number, n: number, shape: Shape, base: number, step: number, t0 = 1_700_000_000): Bar[] {
  const r = rng(seed);
  const out: Bar[] = [];
  let price = base;
  let t = t0;
  for (let i = 0; i < n; i++) {
    if (shape === "flat") {
      out.push({ time: t, open: base, high: base, low: base, close: base });
      t += step;
      continue;
    }
    if (shape === "wild") {
      const [low, a, b, high] = [r(), r(), r(), r()].map((x) => x * 2 * base).sort((x, y) => x - y);
      const up = r() < 0.5;
      out.push({ time: t, open: up ? a : b, high, low, close: up ? b : a });
      t += step;
      continue;
    }
    const scale = base * 0.002;
    let move = (r() - 0.5) * scale;
    if (shape === "gaps" && r() < 0.08) {
      move *= 40;
      t += step * Math.floor(1 + r() * 500);
    }
    if (shape === "steps") move = Math.round((r() - 0.5) * 2) * scale;
    const open = price;
    let close = Math.max(base * 0.01, price + move);
    if (shape === "steps") close = Math.max(base * 0.01, Math.round(close / scale) * scale);
    let high = Math.max(open, close) + (shape === "steps" ? 0 : r() * scale * 0.5);
    let low = Math.min(open, close) - (shape === "steps" ? 0 : r() * scale * 0.5);
    if (shape === "spikes" && r() < 0.05) {
      if (r() < 0.5) high += scale * 30;
      else low = Math.max(base * 0.001, low - scale * 30);
    }
    out.push({ time: t, open, high, low: Math.max(0, low), close });
    price = close;
    t += step;
  }
  return out;
}

interface Case {
  label: string;
  bars: Bar[];
  offset: number;
}

function cases(): Case[] {
  const list: Case[] = [
    { label: "no bars", bars: [], offset: 0 },
    { label: "one bar", bars: history(1, 1, "walk", 100, 60), offset: 0 },
    { label: "two bars", bars: history(2, 2, "walk", 100, 60), offset: 0 },
    { label: "seven bars", bars: history(3, 7, "walk", 100, 60), offset: 0 },
    { label: "flat", bars: history(4, 120, "flat", 1.2345, 900), offset: 7200 },
    { label: "flat at zero", bars: history(5, 60, "flat", 0, 60), offset: 0 },
    { label: "one bar repeated at one time", bars: Array.from({ length: 60 }, () => ({ time: 0, open: 5, high: 6, low: 4, close: 5 })), offset: 0 },
  ];
  const shapes: Shape[] = ["walk", "gaps", "spikes", "steps", "wild"];
  const bases = [1.1, 150, 30_000, 1e12, 1e200, 1e-6];
  const steps = [60, 900, 14_400, 86_400];
  let seed = 100;
  for (const shape of shapes) {
    for (const base of bases) {
      const step = steps[seed % steps.length];
      const n = [49, 50, 51, 300, 900][seed % 5];
      list.push({ label: `${shape} near ${base}, ${n} bars of ${step} s (seed ${seed})`, bars: history(seed, n, shape, base, step), offset: (seed % 3) * 3600 - 3600 });
      seed++;
    }
  }
  return list;
}

function expectFiniteTree(value: unknown, path: string): void {
  if (typeof value === "number") {
    if (!Number.isFinite(value)) throw new Error(`${path} is ${value}`);
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => expectFiniteTree(v, `${path}[${i}]`));
  } else if (value && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) expectFiniteTree(v, `${path}.${k}`);
  } else if (value !== null && typeof value !== "string" && typeof value !== "boolean") {
    throw new Error(`${path} holds a ${typeof value}`);
  }
}

function expectWellFormedSignal(s: Signal, bars: Bar[], atr: Float64Array): void {
  expectFiniteTree(s, `${s.setup} signal`);
  const n = bars.length;
  expect(Number.isInteger(s.index) && s.index >= 0 && s.index < n).toBe(true);
  expect(Number.isInteger(s.zone.fromIndex) && s.zone.fromIndex >= 0 && s.zone.fromIndex <= s.index).toBe(true);
  expect(s.zone.top).toBeGreaterThanOrEqual(s.zone.bottom);
  expect(s.time).toBe(bars[s.index].time);
  const a = atr[s.index];
  const risk = Math.abs(s.entry - s.stop);
  const long = s.direction === "long";
  // Entry on the pullback side of the close, stop on the losing side of the entry.
  if (long) expect(s.entry < bars[s.index].close && s.stop < s.entry).toBe(true);
  else expect(s.entry > bars[s.index].close && s.stop > s.entry).toBe(true);
  expect(risk).toBeGreaterThanOrEqual(0.25 * a * (1 - 1e-9));
  expect(risk).toBeLessThanOrEqual(4 * a * (1 + 1e-9));
  if (s.nextLevel !== null) expect(long ? s.nextLevel >= s.entry + risk * (1 - 1e-9) : s.nextLevel <= s.entry - risk * (1 - 1e-9)).toBe(true);
}

function expectWellFormedResult(result: ScanResult, setups: readonly string[]): void {
  expectFiniteTree(result, "result");
  expect(result.report.setups.map((s) => s.setup)).toEqual(setups);
  expect([...result.ranked].sort()).toEqual([...setups].sort());
  result.candidates.forEach((c, i) => {
    expect(c.id).toBe(`C${i + 1}`);
    if (i > 0) expect(c.distanceAtr).toBeGreaterThanOrEqual(result.candidates[i - 1].distanceAtr);
  });
  result.levels.forEach((l, i) => {
    expect(l.id).toBe(`L${i + 1}`);
    if (i > 0) expect(l.price).toBeLessThanOrEqual(result.levels[i - 1].price);
  });
  for (const s of result.report.setups) {
    for (const w of [s.month, s.year]) {
      for (const st of [w.fixed, w.level]) {
        expect(st.trades).toBe(st.wins + st.losses + st.timeouts + st.open);
        expect(st.signals).toBeGreaterThanOrEqual(st.trades + st.noTarget);
        if (st.winRate !== null) expect(st.winRate >= 0 && st.winRate <= 1).toBe(true);
      }
    }
    expect(s.recent.length).toBeLessThanOrEqual(10);
  }
}

describe("random and degenerate histories", () => {
  it.each(cases().map((c) => [c.label, c] as const))("%s: the detectors return sound signals", (_label, c) => {
    const ctx = scanContext(barsFromList(c.bars), c.offset);
    expectFiniteTree(Array.from(ctx.atr), "atr");
    for (const name of SETUP_NAMES) {
      for (const s of runDetector(ctx, name)) {
        expect(s.setup).toBe(name);
        expectWellFormedSignal(s, c.bars, ctx.atr);
      }
    }
  });

  it.each(cases().map((c) => [c.label, c] as const))("%s: the scan replies once, finite and well formed", (_label, c) => {
    const r = rng(c.bars.length + 7);
    const htf = history(9, Math.floor(r() * 40), "walk", c.bars[0]?.close || 100, 3600 * 4);
    const bias = history(10, Math.floor(r() * 40), "gaps", c.bars[0]?.close || 100, 86_400);
    const reply = answerScanRequest({
      id: 3,
      input: { spread: r() < 0.5 ? 0 : (c.bars[0]?.close ?? 1) * 1e-4, serverOffsetSec: c.offset, entry: packBars(c.bars), htf: packBars(htf), bias: packBars(bias) },
    });
    expect(reply.id).toBe(3);
    if (c.bars.length < MIN_ENTRY_BARS) {
      expect(reply).toEqual({ id: 3, ok: false, error: NOT_ENOUGH_BARS });
      return;
    }
    if (!reply.ok) throw new Error(`scan failed: ${reply.error}`);
    expectWellFormedResult(reply.result, SETUP_NAMES);
  });
});
