import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_TIMEOUT_MS, HistoryLoader, type HistorySource, type RatesEvent as Rates } from "./historyLoader";
import type { Bar, BridgeCommand } from "../contract/types";

const bars = (from: number, to: number, step = 60): Bar[] => {
  const out: Bar[] = [];
  for (let t = from; t <= to; t += step) out.push({ time: t, open: 1, high: 1, low: 1, close: 1, volume: 1 });
  return out;
};

function setup(history: Bar[], opts: { refuse?: string; silent?: boolean } = {}) {
  const listeners = new Set<(e: Rates) => void>();
  const sent: BridgeCommand[] = [];
  const source: HistorySource = {
    onRates: (fn) => (listeners.add(fn), () => listeners.delete(fn)),
    send: async (c) => {
      sent.push(c);
      if (opts.refuse) throw new Error(opts.refuse);
      if (opts.silent) return;
      const before = c.before as number | undefined;
      const pool = before === undefined ? history : history.filter((b) => b.time < before);
      const page = pool.slice(Math.max(0, pool.length - (c.count as number)));
      setTimeout(() => listeners.forEach((fn) => fn({ type: "RATES", requestId: c.requestId!, symbol: c.symbol as string, timeframe: "M1", bars: page })), 1);
    },
  };
  const loader = new HistoryLoader();
  /** The newest EURUSD M1 bars, at most `wanted`, back to `oldest` (seconds). */
  const load = (wanted: number, oldest: number, signal?: AbortSignal) =>
    loader.load({ source, symbol: "EURUSD", timeframe: "M1", maxBars: wanted, since: oldest, paging: true, signal });
  return { loader, source, load, sent };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-04T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("background history loader", () => {
  it("pages back until it has the wanted bars, pausing between pages", async () => {
    const { load, sent } = setup(bars(0, 60 * 7999));
    const p = load(7000, 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.length).toBe(1);
    await vi.advanceTimersByTimeAsync(39);
    expect(sent.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    const got = await p;
    expect(got.length).toBe(7000);
    expect(got.at(-1)!.time).toBe(60 * 7999);
    expect(sent.map((c) => c.before)).toEqual([undefined, 60 * 5000, 60 * 2000]);
    expect(sent.map((c) => c.requestId)).toEqual([1, 2, 3].map((n) => expect.stringMatching(new RegExp(`^bg_rates_[0-9a-z]+_${n}$`))));
  });

  it("a page that adds nothing marks the series complete; the next load asks only for the newest bars", async () => {
    const { load, sent } = setup(bars(0, 60 * 3999));
    const p = load(10_000, -1);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await p).length).toBe(4000);
    expect(sent.map((c) => c.before)).toEqual([undefined, 60 * 1000, 0]);
    const again = load(10_000, -1);
    await vi.advanceTimersByTimeAsync(100);
    expect((await again).length).toBe(4000);
    expect(sent.length).toBe(4);
    expect(sent[3].before).toBeUndefined();
  });

  it.each([
    ["more bars", 3000, 0, 7000, 0, [undefined, undefined, 60 * 7000, 60 * 4000], 7000],
    ["an earlier start", 100_000, 60 * 7000, 100_000, 60 * 5500, [undefined, undefined, 60 * 7000], 6000],
  ])("a load that wants %s than a fresh cached series holds walks on back from its oldest bar", async (_n, wanted1, oldest1, wanted2, oldest2, befores, got) => {
    const { load, sent } = setup(bars(0, 60 * 9999));
    const first = load(wanted1, oldest1);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await first).length).toBe(3000);
    const more = load(wanted2, oldest2);
    await vi.advanceTimersByTimeAsync(1000);
    const all = await more;
    expect(sent.map((c) => c.before)).toEqual(befores);
    expect([all.length, all.at(-1)!.time]).toEqual([got, 60 * 9999]);
  });

  it("stops at the oldest wanted time", async () => {
    const { load, sent } = setup(bars(0, 60 * 9999));
    const p = load(100_000, 60 * 8000);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await p).length).toBe(3000);
    expect(sent.length).toBe(1);
  });

  it.each([
    ["no reply in time", { silent: true }, "EURUSD M1 history did not arrive in time. Try again."],
    ["a refused send", { refuse: "MT5 ZeziziVE is not connected" }, "MT5 ZeziziVE is not connected"],
  ])("fails on %s", async (_n, opts, text) => {
    const { load } = setup([], opts);
    const p = load(10, 0);
    const failed = expect(p).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(ANSWER_TIMEOUT_MS);
    await failed;
  });

  it("can be cancelled", async () => {
    const { load } = setup([], { silent: true });
    const ac = new AbortController();
    const p = load(10, 0, ac.signal);
    ac.abort();
    await expect(p).rejects.toThrow("Cancelled.");
  });

  it("gives the replay one page before a time, asking from the whole second above it, and leaves the cache alone", async () => {
    const { loader, source, load, sent } = setup(bars(0, 60 * 9999));
    const p = loader.pageBefore(source, "EURUSD", "M1", 60 * 5000 - 0.5);
    await vi.advanceTimersByTimeAsync(1);
    const page = await p;
    expect(sent.map((c) => c.before)).toEqual([60 * 5000]);
    expect([page.length, page[0].time, page.at(-1)!.time]).toEqual([3000, 60 * 2000, 60 * 4999]);
    // A load afterwards still walks back from the newest page.
    const all = load(4000, 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await all).length).toBe(4000);
    expect(sent.map((c) => c.before)).toEqual([60 * 5000, undefined, 60 * 7000]);
  });
});
