import { TIMEFRAME_SECONDS, type Bar, type Timeframe } from "./types";

/** The start, in seconds, of the bar that holds the broker time `sec`. */
export function barStart(sec: number, tf: Timeframe): number {
  const s = Math.floor(sec);
  if (tf === "MN1") {
    const d = new Date(s * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
  }
  if (tf === "W1") {
    const day = Math.floor(s / 86400);
    const weekday = (((day + 4) % 7) + 7) % 7; // 1970-01-01 was a Thursday; Sunday is 0
    return (day - weekday) * 86400;
  }
  const dur = TIMEFRAME_SECONDS[tf];
  return Math.floor(s / dur) * dur;
}

/** The start of the bar after the one holding `sec`. */
export function nextBarStart(sec: number, tf: Timeframe): number {
  const start = barStart(sec, tf);
  if (tf === "MN1") {
    const d = new Date(start * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) / 1000;
  }
  if (tf === "W1") return start + 7 * 86400;
  return start + TIMEFRAME_SECONDS[tf];
}

/**
 * The live candle after one tick: a tick in a later bar opens a new candle
 * at the bid with volume 1; otherwise the last candle's high, low and close
 * follow the bid and its volume grows by one. Returns the changed candle and
 * whether it is new, or null when there is nothing to update.
 */
export function applyTick(last: Bar | undefined, bid: number, tickMs: number, tf: Timeframe): { bar: Bar; opened: boolean } | null {
  if (!last || !Number.isFinite(bid)) return null;
  const start = barStart(tickMs / 1000, tf);
  if (start > last.time) {
    return { bar: { time: start, open: bid, high: bid, low: bid, close: bid, volume: 1 }, opened: true };
  }
  return {
    bar: {
      ...last,
      high: Math.max(last.high, bid),
      low: Math.min(last.low, bid),
      close: bid,
      volume: last.volume + 1,
    },
    opened: false,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

/** The countdown to the next bar: "{d}d {hh}h", "{h}:{mm}:{ss}" or "{mm}:{ss}". */
export function candleTimerText(brokerNowSec: number, tf: Timeframe): string {
  const left = Math.max(0, Math.ceil(nextBarStart(brokerNowSec, tf) - brokerNowSec));
  const d = Math.floor(left / 86400);
  const h = Math.floor((left % 86400) / 3600);
  const m = Math.floor((left % 3600) / 60);
  const s = left % 60;
  if (d >= 1) return `${d}d ${two(h)}h`;
  if (left >= 3600) return `${Math.floor(left / 3600)}:${two(m)}:${two(s)}`;
  return `${two(m)}:${two(s)}`;
}

/** Digits and point of a symbol whose symbol data has not arrived. */
export function fallbackPrecision(symbol: string): { digits: number; point: number } {
  return symbol === "XAUUSD" ? { digits: 2, point: 0.01 } : { digits: 5, point: 0.00001 };
}
