// Number texts of the tables and the top bar.

export function fixed2(n: number): string {
  return (Number.isFinite(n) ? n : 0).toFixed(2);
}

/** "$12.30"; a negative amount reads "$-12.30". */
export function dollars(n: number): string {
  return `$${fixed2(n)}`;
}

/** "+$0.00" for zero or more, "$-12.50" for a loss (the live history's Net). */
export function signedNet(n: number): string {
  return n >= 0 ? `+$${fixed2(n)}` : `$${fixed2(n)}`;
}

/** "+$5.00" / "-$5.00" (the backtest table's Net and the dock's sums). */
export function plusMinusDollars(n: number): string {
  return `${n >= 0 ? "+" : "-"}$${fixed2(Math.abs(n))}`;
}

/** "—" without an R; "+1.50R" or "-1.00R". */
export function rMultiple(r: number | null | undefined): string {
  if (r === null || r === undefined || !Number.isFinite(r)) return "—";
  return `${r >= 0 ? "+" : ""}${r.toFixed(2)}R`;
}

export const PROFIT_COLOR = "#4ade80";
export const LOSS_COLOR = "#f87171";

export function netColor(n: number): string {
  return n >= 0 ? PROFIT_COLOR : LOSS_COLOR;
}

export function sideColor(side: string): string {
  return side === "BUY" ? PROFIT_COLOR : LOSS_COLOR;
}

/** Whole dollars for the Risk Guard badge. */
export function wholeDollars(n: number): string {
  return (Number.isFinite(n) ? Math.round(n) : 0).toFixed(0);
}

/** A text as a sentence of its own: trimmed, with a full stop unless it already ends one. */
export function sentence(text: string): string {
  const t = text.trim();
  return t === "" || /[.!?]$/.test(t) ? t : `${t}.`;
}
