// The Expert Advisor resends the account, the positions and the pending orders
// several times a second, mostly unchanged. A decoded snapshot is a fresh
// object every time, and the page re-renders whatever sees a new object; so a
// snapshot equal to what is stored keeps the stored objects, and a changed one
// keeps every part of it that did not change (a position row whose profit did
// not move stays the same object).

/** `next`, with each part equal to the same part of `prev` replaced by that part of `prev`. */
export function keepUnchanged<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (Array.isArray(prev) && Array.isArray(next)) {
    let same = prev.length === next.length;
    // A row that moved (one opened above it, one closed before it) is found by its text.
    let byText: Map<string, unknown> | null = null;
    const out = next.map((item, i) => {
      let kept = i < prev.length ? keepUnchanged(prev[i], item) : item;
      if (kept !== prev[i] && typeof item === "object" && item !== null) {
        byText ??= new Map(prev.map((p) => [JSON.stringify(p), p]));
        kept = byText.get(JSON.stringify(item)) ?? kept;
      }
      if (kept !== prev[i]) same = false;
      return kept;
    });
    return (same ? prev : out) as T;
  }
  if (isPlain(prev) && isPlain(next)) {
    const prevKeys = Object.keys(prev);
    const nextKeys = Object.keys(next);
    let same = prevKeys.length === nextKeys.length;
    const out: Record<string, unknown> = {};
    for (const k of nextKeys) {
      const kept = Object.prototype.hasOwnProperty.call(prev, k) ? keepUnchanged(prev[k], next[k]) : next[k];
      if (kept !== prev[k] || !Object.prototype.hasOwnProperty.call(prev, k)) same = false;
      out[k] = kept;
    }
    return (same ? prev : out) as T;
  }
  return next;
}

function isPlain(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}
