// The analytics calendar's month grid: weeks from Monday to Sunday, each day
// with its figures, and the week's sums.
import type { CalendarDay } from "./summary";

export interface GridWeek {
  days: ({ date: string; day: CalendarDay | null } | null)[];
  netPnl: number;
  returnPct: number;
  returnTrades: number;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The weeks of a month (`month` 1 to 12), Monday first; cells outside the month are null. */
export function monthGrid(year: number, month: number, calendar: readonly CalendarDay[]): GridWeek[] {
  const byDate = new Map(calendar.map((d) => [d.date, d]));
  const first = new Date(Date.UTC(year, month - 1, 1));
  const count = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const lead = (first.getUTCDay() + 6) % 7; // Monday is 0
  const cells: ({ date: string; day: CalendarDay | null } | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= count; d++) {
    const date = `${year}-${pad(month)}-${pad(d)}`;
    cells.push({ date, day: byDate.get(date) ?? null });
  }
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: GridWeek[] = [];
  for (let i = 0; i < cells.length; i += 7) {
    const days = cells.slice(i, i + 7);
    const of = days.map((c) => c?.day).filter((x): x is CalendarDay => !!x);
    weeks.push({
      days,
      netPnl: Math.round(of.reduce((s, d) => s + d.netPnl, 0) * 100) / 100,
      returnPct: Math.round(of.reduce((s, d) => s + d.returnPct, 0) * 100) / 100,
      returnTrades: of.reduce((s, d) => s + d.returnTrades, 0),
    });
  }
  return weeks;
}

/** The month after (`step` 1) or before (−1) a year-month. */
export function shiftMonth(year: number, month: number, step: number): { year: number; month: number } {
  const m = year * 12 + (month - 1) + step;
  return { year: Math.floor(m / 12), month: (m % 12) + 1 };
}
