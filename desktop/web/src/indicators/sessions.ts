// Session range boxes: which session day a bar belongs to in the session's own
// time zone (daylight saving included), and the boxes that frame each day's
// high and low.
import { TIMEFRAME_SECONDS, type Bar, type Timeframe } from "../contract/types";
import type { SessionDef } from "./model";

const ZONE_CACHE_LIMIT = 50_000;
const zoneCache = new Map<string, number>();
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric" });
    formatters.set(zone, f);
  }
  return f;
}

/** The zone's offset from UTC in minutes at a time, looked up once per hour. */
export function zoneOffsetMinutes(zone: string, epochSec: number): number {
  const hour = Math.floor(epochSec / 3600);
  const key = `${zone}|${hour}`;
  const hit = zoneCache.get(key);
  if (hit !== undefined) return hit;
  if (zoneCache.size >= ZONE_CACHE_LIMIT) zoneCache.clear();
  const parts: Record<string, number> = {};
  for (const p of formatter(zone).formatToParts(new Date(hour * 3600_000))) if (p.type !== "literal") parts[p.type] = Number(p.value);
  const asUtc = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute);
  const off = Math.round((asUtc - hour * 3600_000) / 60_000);
  zoneCache.set(key, off);
  return off;
}

const minutesOf = (hhmm: string) => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));

/** The session day (days since 1970-01-01 in the zone) a real time falls in, or null outside the session. */
export function sessionDay(realSec: number, s: Pick<SessionDef, "start" | "end" | "timezone">): number | null {
  const local = realSec + zoneOffsetMinutes(s.timezone, realSec) * 60;
  const day = Math.floor(local / 86_400);
  const m = Math.floor((local - day * 86_400) / 60);
  const start = minutesOf(s.start);
  const end = minutesOf(s.end);
  if (start === end) return day;
  if (start < end) return m >= start && m < end ? day : null;
  if (m >= start) return day;
  if (m < end) return day - 1;
  return null;
}

export interface SessionBox {
  sessionId: string;
  name: string;
  color: string;
  day: number;
  /** Bar times (broker clock) of the first and last bar in the box. */
  startTime: number;
  endTime: number;
  high: number;
  low: number;
}

/** Boxes are drawn on timeframes of one hour or less. */
export function sessionsShownOn(tf: Timeframe): boolean {
  return TIMEFRAME_SECONDS[tf] <= TIMEFRAME_SECONDS.H1;
}

export class SessionBoxes {
  boxes: SessionBox[] = [];
  private open = new Map<string, SessionBox>();
  private lastTime = -Infinity;

  constructor(
    private readonly sessions: readonly SessionDef[],
    /** Broker time minus this is real time. */
    private readonly brokerOffsetSec: number,
  ) {}

  reset(bars: readonly Bar[]): void {
    this.boxes = [];
    this.open.clear();
    this.lastTime = -Infinity;
    for (const b of bars) this.add(b);
  }

  /** A live bar: the last bar again widens the boxes ending at it; a later one is added. */
  update(bar: Bar): void {
    if (bar.time < this.lastTime) return;
    if (bar.time === this.lastTime) {
      for (const box of this.open.values()) {
        if (box.endTime !== bar.time) continue;
        box.high = Math.max(box.high, bar.high);
        box.low = Math.min(box.low, bar.low);
      }
      return;
    }
    this.add(bar);
  }

  /** The boxes of the last `daysBack` session days, counted from the latest box's day. */
  recent(daysBack: number): SessionBox[] {
    let latest = -Infinity;
    for (const b of this.boxes) latest = Math.max(latest, b.day);
    return this.boxes.filter((b) => b.day > latest - daysBack);
  }

  private add(bar: Bar) {
    this.lastTime = bar.time;
    const real = bar.time - this.brokerOffsetSec;
    for (const s of this.sessions) {
      if (!s.enabled) continue;
      const day = sessionDay(real, s);
      if (day === null) continue;
      const box = this.open.get(s.id);
      if (box && box.day === day) {
        box.endTime = bar.time;
        box.high = Math.max(box.high, bar.high);
        box.low = Math.min(box.low, bar.low);
        continue;
      }
      const next: SessionBox = { sessionId: s.id, name: s.name, color: s.color, day, startTime: bar.time, endTime: bar.time, high: bar.high, low: bar.low };
      this.open.set(s.id, next);
      this.boxes.push(next);
    }
  }
}
