// Times as the application shows them. Bar and deal times are seconds on the
// broker's clock. With the zone "Server" they are shown as they are (read as
// UTC); otherwise they are first moved back by the broker offset to real UTC
// and shown in the chosen zone ("Local" is the system's zone).

export function zoneOf(timezone: string): string | undefined {
  if (timezone === "Server") return "UTC";
  if (timezone === "Local") return undefined;
  return timezone;
}

export function displayInstant(brokerSec: number, timezone: string, brokerOffsetSec: number): number {
  return timezone === "Server" ? brokerSec : brokerSec - brokerOffsetSec;
}

interface Parts {
  year: string;
  month: string;
  day: string;
  hour: string;
  minute: string;
  dayPeriod?: string;
}

const fmtCache = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string | undefined, hour12: boolean): Intl.DateTimeFormat {
  const key = `${zone ?? ""}|${hour12}`;
  let f = fmtCache.get(key);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat("en-US", {
        timeZone: zone,
        year: "numeric",
        month: "2-digit",
        day: "2-digit",
        hour: hour12 ? "numeric" : "2-digit",
        minute: "2-digit",
        hourCycle: hour12 ? "h12" : "h23",
      });
    } catch {
      // An unknown zone name falls back to UTC rather than breaking the screen.
      f = new Intl.DateTimeFormat("en-US", {
        timeZone: "UTC",
        year: "numeric",
        month: "2-digit",
        day: "2-digit",
        hour: hour12 ? "numeric" : "2-digit",
        minute: "2-digit",
        hourCycle: hour12 ? "h12" : "h23",
      });
    }
    fmtCache.set(key, f);
  }
  return f;
}

function parts(sec: number, zone: string | undefined, hour12: boolean): Parts {
  const out: Partial<Parts> = {};
  for (const p of formatter(zone, hour12).formatToParts(new Date(sec * 1000))) {
    if (p.type === "year" || p.type === "month" || p.type === "day" || p.type === "hour" || p.type === "minute") out[p.type] = p.value;
    if (p.type === "dayPeriod") out.dayPeriod = p.value;
  }
  return out as Parts;
}

/** "14:30" or "2:30 PM". */
export function formatClock(brokerSec: number, timezone: string, hour12: boolean, brokerOffsetSec: number): string {
  const p = parts(displayInstant(brokerSec, timezone, brokerOffsetSec), zoneOf(timezone), hour12);
  return hour12 ? `${Number(p.hour)}:${p.minute} ${p.dayPeriod ?? ""}`.trim() : `${p.hour}:${p.minute}`;
}

/** "2026-03-07 14:30" in the chosen zone and clock. */
export function formatDateTime(brokerSec: number, timezone: string, hour12: boolean, brokerOffsetSec: number): string {
  const p = parts(displayInstant(brokerSec, timezone, brokerOffsetSec), zoneOf(timezone), hour12);
  const clock = hour12 ? `${Number(p.hour)}:${p.minute} ${p.dayPeriod ?? ""}`.trim() : `${p.hour}:${p.minute}`;
  return `${p.year}-${p.month}-${p.day} ${clock}`;
}

/** The calendar day (year, month, day) of a display instant, to find session breaks. */
export function dayKey(brokerSec: number, timezone: string, brokerOffsetSec: number): string {
  const p = parts(displayInstant(brokerSec, timezone, brokerOffsetSec), zoneOf(timezone), false);
  return `${p.year}-${p.month}-${p.day}`;
}

/** "UTC+2", "UTC−5:30" (a true minus sign), "UTC" for zero. */
export function utcOffsetLabel(offsetSec: number): string {
  if (offsetSec === 0) return "UTC";
  const sign = offsetSec < 0 ? "−" : "+";
  const abs = Math.abs(offsetSec);
  const h = Math.floor(abs / 3600);
  const m = Math.floor((abs % 3600) / 60);
  return `UTC${sign}${h}${m ? ":" + String(m).padStart(2, "0") : ""}`;
}

/** The current offset of a zone from UTC, in seconds. */
export function zoneOffsetSec(zone: string, atMs: number = Date.now()): number {
  try {
    const f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    const p: Record<string, number> = {};
    for (const x of f.formatToParts(new Date(atMs))) if (x.type !== "literal") p[x.type] = Number(x.value);
    const asUtc = Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
    return Math.round((asUtc - Math.floor(atMs / 1000) * 1000) / 60000) * 60;
  } catch {
    return 0;
  }
}
