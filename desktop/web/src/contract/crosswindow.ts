import { isTimeframe, type Timeframe } from "./types";
import { isRecord } from "./storage";

// Messages between windows travel as storage writes. A random nonce makes a
// repeat of the same content still change the value, so the other windows get
// a storage event for it.

export const ACTIVE_CHART_KEY = "vantorix:active-chart";

export interface ActiveChart {
  windowId: string;
  symbol: string;
  timeframe: Timeframe;
}

export function encodeMessage(body: object, nonce: string = randomNonce()): string {
  return JSON.stringify({ ...body, nonce });
}

export function randomNonce(): string {
  return Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
}

/** Reads an active-chart message; anything unreadable or mistyped is null. */
export function decodeActiveChart(text: string | null): ActiveChart | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(v)) return null;
  const { windowId, symbol, timeframe } = v;
  if (typeof windowId !== "string" || !windowId) return null;
  if (typeof symbol !== "string" || !symbol.trim()) return null;
  if (!isTimeframe(timeframe)) return null;
  return { windowId, symbol, timeframe };
}
