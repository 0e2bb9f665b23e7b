import { TickMarkType, type Time } from "lightweight-charts";
import { displayInstant, formatClock, formatDateTime, zoneOf } from "../../contract/timefmt";

const monthFmt = new Map<string, Intl.DateTimeFormat>();

function fmt(zone: string | undefined, opts: Intl.DateTimeFormatOptions, key: string) {
  const k = `${zone}|${key}`;
  let f = monthFmt.get(k);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat("en-US", { timeZone: zone, ...opts });
    } catch {
      f = new Intl.DateTimeFormat("en-US", { timeZone: "UTC", ...opts });
    }
    monthFmt.set(k, f);
  }
  return f;
}

/** Axis labels and the crosshair time in the application's time display. */
export function timeFormatters(timezone: string, hour12: boolean, offset: number) {
  const zone = zoneOf(timezone);
  return {
    timeFormatter: (t: Time) => formatDateTime(Number(t), timezone, hour12, offset),
    tickMarkFormatter: (t: Time, type: TickMarkType) => {
      const sec = Number(t);
      const d = new Date(displayInstant(sec, timezone, offset) * 1000);
      switch (type) {
        case TickMarkType.Year:
          return fmt(zone, { year: "numeric" }, "y").format(d);
        case TickMarkType.Month:
          return fmt(zone, { month: "short" }, "m").format(d);
        case TickMarkType.DayOfMonth:
          return fmt(zone, { day: "numeric" }, "d").format(d);
        default:
          return formatClock(sec, timezone, hour12, offset);
      }
    },
  };
}
