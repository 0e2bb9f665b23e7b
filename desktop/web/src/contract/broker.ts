// The broker server's offset from UTC, from ACCOUNT_STATE's serverTime:
// rounded to whole quarter hours, and ignored beyond 14 hours either way
// (a terminal with a wild clock must not shift every chart).

export const MAX_BROKER_OFFSET_SEC = 50_400;

export function brokerOffsetFrom(serverTime: number, nowMs: number): number | null {
  if (!Number.isFinite(serverTime)) return null;
  const offset = Math.round((serverTime - nowMs / 1000) / 900) * 900;
  if (Math.abs(offset) > MAX_BROKER_OFFSET_SEC) return null;
  return offset === 0 ? 0 : offset;
}

/** The new offset to keep, or the current one. */
export function nextBrokerOffset(current: number, serverTime: number, nowMs: number): number {
  const o = brokerOffsetFrom(serverTime, nowMs);
  return o === null || o === current ? current : o;
}
