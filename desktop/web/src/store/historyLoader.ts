// Loads long chart histories from the terminal in the background, for the
// analysis and the backtest replay: pages of 3,000 bars walked back to a
// start time, one request at a time, told apart from the charts' own by their
// "bg_rates_" request ids, with a short-lived cache so a second analysis asks
// only for the newest page (and for older ones only when it wants more).
import type { Bar, BridgeCommand, BridgeUiEvent, Timeframe } from "../contract/types";
import { cancelledError } from "../contract/cancel";
import { errorText } from "../shell";

export type RatesEvent = Extract<BridgeUiEvent, { type: "RATES" }>;

export interface HistorySource {
  send(command: BridgeCommand): Promise<void>;
  /** Every RATES answer to a background request ("bg_rates_…"). */
  onRates(listener: (event: RatesEvent) => void): () => void;
}

export const PAGE_BARS = 3000;
export const ANSWER_TIMEOUT_MS = 20_000;
export const PAGE_GAP_MS = 40;
export const CACHE_TTL_MS = 10 * 60_000;
export const CACHE_ENTRIES = 8;

export interface LoadRequest {
  source: HistorySource;
  symbol: string;
  timeframe: Timeframe;
  /** Unix seconds: paging stops once the oldest bar held is at or before it. */
  since: number;
  maxBars: number;
  /** False for Expert Advisors that cannot answer requests for older bars. */
  paging: boolean;
  signal?: AbortSignal;
  onProgress?: (bars: number) => void;
}

interface CacheEntry {
  bars: Bar[];
  startReached: boolean;
  at: number;
}

/** Joins two series by time; on equal times the newer answer wins. */
export function mergeByTime(older: readonly Bar[], newer: readonly Bar[]): Bar[] {
  const byTime = new Map<number, Bar>();
  for (const b of older) byTime.set(b.time, b);
  for (const b of newer) byTime.set(b.time, b);
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}

export function historyTimeoutText(symbol: string, timeframe: string): string {
  return `${symbol} ${timeframe} history did not arrive in time. Try again.`;
}

export class HistoryLoader {
  private readonly cache = new Map<string, CacheEntry>();
  private counter = 0;

  constructor(private readonly now: () => number = Date.now) {}

  async load(req: LoadRequest): Promise<Bar[]> {
    const key = `${req.symbol}:${req.timeframe}`;
    const cached = this.cache.get(key);
    const fresh = cached && this.now() - cached.at < CACHE_TTL_MS ? cached : undefined;

    let bars = fresh ? mergeByTime(fresh.bars, await this.page(req)) : await this.page(req);
    let startReached = fresh?.startReached ?? false;
    bars = bars.slice(-req.maxBars);
    req.onProgress?.(bars.length);

    // A fresh cached series is walked on back too while this load wants more
    // of it than it holds (more bars, an earlier start): the cache is one per
    // window, and a series loaded short for one caller must not stay short
    // for the next.
    while (req.paging && !startReached && bars.length > 0 && bars.length < req.maxBars && bars[0].time > req.since) {
      await this.pause(req.signal);
      const oldest = bars[0].time;
      const page = await this.page(req, Math.ceil(oldest));
      const merged = mergeByTime(page, bars);
      if (merged.length === bars.length) startReached = true;
      bars = merged.slice(-req.maxBars);
      req.onProgress?.(bars.length);
    }

    this.cache.delete(key);
    this.cache.set(key, { bars, startReached, at: this.now() });
    while (this.cache.size > CACHE_ENTRIES) this.cache.delete(this.cache.keys().next().value as string);
    return bars;
  }

  /** One page of bars before `before` (seconds, rounded up): the replay walks its own pages. */
  pageBefore(source: HistorySource, symbol: string, timeframe: Timeframe, before: number, signal?: AbortSignal): Promise<Bar[]> {
    return this.page({ source, symbol, timeframe, since: 0, maxBars: PAGE_BARS, paging: true, signal }, Math.ceil(before));
  }

  private pause(signal?: AbortSignal): Promise<void> {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(cancelledError());
      const onAbort = () => {
        clearTimeout(timer);
        reject(cancelledError());
      };
      const timer = setTimeout(() => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      }, PAGE_GAP_MS);
      signal?.addEventListener("abort", onAbort, { once: true });
    });
  }

  /** One GET_RATES and its answer: the first RATES that carries its request id. */
  private page(req: LoadRequest, before?: number): Promise<Bar[]> {
    const { symbol, timeframe, signal } = req;
    if (signal?.aborted) return Promise.reject(cancelledError());
    const requestId = `bg_rates_${this.now().toString(36)}_${++this.counter}`;
    const src = req.source;
    return new Promise<Bar[]>((resolve, reject) => {
      let done = false;
      const finish = (fn: () => void) => {
        if (done) return;
        done = true;
        stop();
        clearTimeout(timer);
        signal?.removeEventListener("abort", onAbort);
        fn();
      };
      const stop = src.onRates((e) => {
        if (e.requestId !== requestId) return;
        finish(() => resolve(Array.isArray(e.bars) ? e.bars.filter(isBar) : []));
      });
      const timer = setTimeout(() => finish(() => reject(new Error(historyTimeoutText(symbol, timeframe)))), ANSWER_TIMEOUT_MS);
      const onAbort = () => finish(() => reject(cancelledError()));
      signal?.addEventListener("abort", onAbort, { once: true });
      const command: BridgeCommand = { type: "GET_RATES", requestId, symbol, timeframe, count: PAGE_BARS };
      if (before !== undefined) command.before = before;
      src.send(command).catch((err: unknown) => finish(() => reject(err instanceof Error ? err : new Error(errorText(err)))));
    });
  }
}

function isBar(b: unknown): b is Bar {
  if (typeof b !== "object" || b === null) return false;
  const x = b as Record<string, unknown>;
  return ["time", "open", "high", "low", "close"].every((k) => typeof x[k] === "number" && Number.isFinite(x[k]));
}
