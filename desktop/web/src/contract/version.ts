// Expert Advisor versions compare by their dot-separated numbers after
// cutting at the first "-" ("0.8.0-sim" is 0.8.0); a missing or non-numeric
// part counts 0.

function parts(v: string): number[] {
  return v
    .split("-")[0]
    .split(".")
    .map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
}

export function compareVersions(a: string, b: string): number {
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

/** True when the version is known and older than `min`; an unreported version counts as new enough. */
export function versionBelow(version: string | null | undefined, min: string): boolean {
  if (version === null || version === undefined || version === "") return false;
  return compareVersions(version, min) < 0;
}

export const MIN_EA_SYMBOLS = "0.3.0";
export const MIN_EA_OLDER_BARS = "0.5.0";
