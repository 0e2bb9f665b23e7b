// The live analytics panel's ranges and the `from` each one asks the cloud for.

export const RANGES = [
  { key: "30D", days: 30 },
  { key: "90D", days: 90 },
  { key: "1Y", days: 365 },
  { key: "All", days: null },
] as const;
export type RangeKey = (typeof RANGES)[number]["key"];
export const DEFAULT_RANGE: RangeKey = "90D";

/** The request's `from`, as UTC without fractions of a second. */
export function rangeFrom(key: RangeKey, nowMs: number): string {
  const r = RANGES.find((x) => x.key === key)!;
  if (r.days === null) return "2000-01-01T00:00:00Z";
  return new Date(nowMs - r.days * 86_400_000).toISOString().replace(/\.\d{3}Z$/, "Z");
}
