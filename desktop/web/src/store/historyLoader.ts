import type { Bar, BridgeCommand, BridgeUiEvent, Timeframe } from "../contract/types";
import { mergeBarLists } from "../contract/rates";
import { errorText } from "../shell";

type RatesEvent = Extract<BridgeUiEvent, { type: "RATES" }>;

export const PAGE_BARS = 3000;
export const REPLY_TIMEOUT_MS = 20_000;
export const PAGE_PAUSE_MS = 40;
export const CACHE_SERIES = 8;
export const CACHE_FRESH_MS = 10 * 60_000;

export interface LoaderDeps {
  send(command: BridgeCommand): Promise<void>;
  onRates(fn: (e: RatesEvent) => void): () => void;
  now?: () => number;
}

interface Cached {
  bars: Bar[];
  complete: boolean;
  at: number;
}

export class CancelledError extends Error {
  constructor() {
    super("Cancelled.");
  }
}

/**
 * Loads a long bar history for replay and analysis, page by page, through
 * the window's bridge link; the replies are told apart by their "bg_rates_"
 * request ids and never touch the charts' series.
 */
export class HistoryLoader {
  private counter = 0;
  private readonly cache = new Map<string, Cached>();
  private readonly waiting = new Map<string, (e: RatesEvent) => void>();
  private readonly stop: () => void;

  constructor(private readonly deps: LoaderDeps) {
    this.stop = deps.onRates((e) => this.waiting.get(e.requestId)?.(e));
  }

  dispose() {
    this.stop();
  }

  private now() {
    return this.deps.now?.() ?? Date.now();
  }

  private nextId(): string {
    this.counter += 1;
    return `bg_rates_${this.now().toString(36)}_${this.counter}`;
  }

  /** One page: the newest bars, or those before `before` (rounded up to a whole second). */
  private page(symbol: string, timeframe: Timeframe, before: number | undefined, signal?: AbortSignal): Promise<Bar[]> {
    const requestId = this.nextId();
    return new Promise<Bar[]>((resolve, reject) => {
      const done = () => {
        clearTimeout(timer);
        this.waiting.delete(requestId);
        signal?.removeEventListener("abort", onAbort);
      };
      const onAbort = () => {
        done();
        reject(new CancelledError());
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`${symbol} ${timeframe} history did not arrive in time. Try again.`));
      }, REPLY_TIMEOUT_MS);
      if (signal?.aborted) return onAbort();
      signal?.addEventListener("abort", onAbort);
      this.waiting.set(requestId, (e) => {
        done();
        resolve(Array.isArray(e.bars) ? e.bars : []);
      });
      const command: BridgeCommand = { type: "GET_RATES", requestId, symbol, timeframe, count: PAGE_BARS };
      if (before !== undefined) command.before = Math.ceil(before);
      this.deps.send(command).catch((err) => {
        done();
        reject(new Error(errorText(err)));
      });
    });
  }

  /** One page of bars before `before` (the replay walks its own pages). */
  pageBefore(symbol: string, timeframe: Timeframe, before: number, signal?: AbortSignal): Promise<Bar[]> {
    return this.page(symbol, timeframe, before, signal);
  }

  /** At most `wanted` of the newest bars, going back to `oldest` (seconds) when the terminal has them. */
  async load(symbol: string, timeframe: Timeframe, wanted: number, oldest: number, signal?: AbortSignal): Promise<Bar[]> {
    const key = `${symbol}:${timeframe}`;
    const cached = this.cache.get(key);
    let bars: Bar[];
    let complete = false;
    if (cached && this.now() - cached.at <= CACHE_FRESH_MS) {
      bars = mergeBarLists(cached.bars, await this.page(symbol, timeframe, undefined, signal));
      complete = cached.complete;
    } else {
      bars = await this.page(symbol, timeframe, undefined, signal);
    }
    while (!complete && bars.length < wanted && bars.length > 0 && bars[0].time > oldest) {
      await pause(PAGE_PAUSE_MS, signal);
      const older = await this.page(symbol, timeframe, bars[0].time, signal);
      const merged = mergeBarLists(older, bars);
      if (merged.length === bars.length) complete = true;
      bars = merged;
    }
    if (bars.length > wanted) bars = bars.slice(bars.length - wanted);
    this.cache.delete(key);
    this.cache.set(key, { bars, complete, at: this.now() });
    while (this.cache.size > CACHE_SERIES) this.cache.delete(this.cache.keys().next().value!);
    return bars;
  }
}

function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new CancelledError());
    const t = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(t);
      reject(new CancelledError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}
