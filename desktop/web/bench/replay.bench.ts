// Replay of one year of one-minute bars at the highest speed on an H1 chart,
// with two open positions and three pending orders that the market never
// reaches (so every bar is walked), through the replay engine's own play
// ticks and the account's walk; beside a plain pass over the same bars in
// the same run. Each tick counts the longest elapsed time a tick may take,
// so the replay moves as fast as it can. Nothing fails on a time.
import { it } from "vitest";
import type { Bar } from "../src/contract/types";
import { ReplayEngine } from "../src/backtest/engine";
import { marketOrder, openAccount, placeOrder, processBars } from "../src/backtest/account";
import { barsToProcess, currentClose, frameAt, lastAtOrBefore, MAX_TICK_MS } from "../src/backtest/replay";

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Weekday minutes of one year, a gentle random walk around 1.10. */
function year(): { m1: Bar[]; h1: Bar[] } {
  const start = Date.UTC(2025, 0, 6) / 1000; // a Monday
  let p = 1.1;
  let seed = 7;
  // mulberry32: integer arithmetic, so the walk has no drift from rounding.
  const rnd = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const m1: Bar[] = [];
  for (let t = start; t < start + 365 * 86_400; t += 60) {
    const wd = new Date(t * 1000).getUTCDay();
    if (wd === 0 || wd === 6) continue;
    const o = p;
    const c = o + (rnd() - 0.5) * 0.0004;
    m1.push({ time: t, open: o, high: Math.max(o, c) + rnd() * 0.0002, low: Math.min(o, c) - rnd() * 0.0002, close: c, volume: 1 });
    p = c;
  }
  const h1: Bar[] = [];
  for (const b of m1) {
    const t = Math.floor(b.time / 3600) * 3600;
    const last = h1[h1.length - 1];
    if (last && last.time === t) {
      last.high = Math.max(last.high, b.high);
      last.low = Math.min(last.low, b.low);
      last.close = b.close;
      last.volume += 1;
    } else h1.push({ ...b, time: t });
  }
  return { m1, h1 };
}

it("replay of one year of M1 bars at the highest speed beside a plain pass", async () => {
  const { m1, h1 } = year();
  const spec = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };

  const replayRun = async () => {
    let clock = 0;
    let engine!: ReplayEngine;
    const account = openAccount(spec, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 7 }, 1.1, 0);
    let processed = 0;
    let walked = 0;
    engine = new ReplayEngine({
      page: async (_s, tf, before) => {
        const list = tf === "M1" ? m1 : h1;
        const hi = lastAtOrBefore(list, before - 1) + 1;
        return list.slice(Math.max(0, hi - 3000), hi);
      },
      connected: () => true,
      publish: () => {},
      onBars: () => {},
      nowMs: () => clock,
      onAdvance: (c) => {
        const d = engine.replayData;
        if (processed === 0) {
          processed = c;
          return;
        }
        const { bars, until } = barsToProcess(d, processed, c);
        walked += bars.length;
        processBars(account, bars, currentClose(d, frameAt(d, c)), c);
        processed = until;
      },
    });
    await engine.startAtBar("EURUSD", "H1", h1[0].time);
    // Far from any price the walk meets: every bar is walked, nothing fills.
    marketOrder(account, "BUY", 0.1, 0.5, 5);
    marketOrder(account, "SELL", 0.1, 5, 0.5);
    placeOrder(account, "BUY", "LIMIT", 0.6, 0.1, null, null);
    placeOrder(account, "SELL", "LIMIT", 4, 0.1, null, null);
    placeOrder(account, "BUY", "STOP", 4.5, 0.1, null, null);
    engine.setSpeed(10);
    engine.play();
    const startBars = frameAt(engine.replayData, engine.cursor!).closed;
    const t0 = performance.now();
    for (let n = 1; engine.phase === "ready"; n++) {
      clock += MAX_TICK_MS;
      engine.tick();
      // Let the loads ahead answer now and then, as the page's event loop would.
      if (n % 64 === 0) await new Promise((r) => setImmediate(r));
    }
    const ms = performance.now() - t0;
    const chartBars = frameAt(engine.replayData, engine.cursor!).closed - startBars;
    engine.dispose();
    if (account.positions.length !== 2 || account.orders.length !== 3) throw new Error("the benchmark's positions and orders were touched");
    return { ms, walked, chartBars };
  };

  const plainRun = () => {
    const t0 = performance.now();
    let hi = -Infinity;
    let lo = Infinity;
    let sum = 0;
    for (const b of m1) {
      if (b.high > hi) hi = b.high;
      if (b.low < lo) lo = b.low;
      sum += b.close;
    }
    const ms = performance.now() - t0;
    if (!Number.isFinite(hi + lo + sum)) throw new Error("unreachable");
    return ms;
  };

  const replay: { ms: number; walked: number; chartBars: number }[] = [];
  const plain: number[] = [];
  for (let r = 0; r <= RUNS; r++) {
    const p = plainRun();
    const x = await replayRun();
    if (r === 0) continue; // warm-up
    plain.push(p);
    replay.push(x);
  }
  const ms = median(replay.map((x) => x.ms));
  const { walked, chartBars } = replay[0];
  const p = median(plain);
  const perSec = (n: number, t: number) => Math.round(n / (t / 1000)).toLocaleString("en-US");
  console.log(
    [
      "",
      `backtest replay (Node, ${RUNS} runs, medians; ${m1.length.toLocaleString("en-US")} M1 bars on H1, 2 positions and 3 pending orders)`,
      `  replay at 10 bars/s, ticks back to back   ${ms.toFixed(0)} ms: ${perSec(walked, ms)} M1 bars/s walked, ${perSec(chartBars, ms)} H1 bars/s advanced`,
      `  plain pass over the same M1 bars          ${p.toFixed(2)} ms: ${perSec(m1.length, p)} bars/s`,
      `  ratio: the plain pass is ${(m1.length / p / (walked / ms)).toFixed(0)}× the replay's bars per second`,
      "",
    ].join("\n"),
  );
});
