// Mentor sharing: handle rules, symbol matching between a mentor's broker and
// ours, the feed state with its merge rules, and which mentor drawings a
// chart shows.
import { isRecord } from "../contract/storage";
import type { Timeframe } from "../contract/types";
import type { Drawing } from "../drawings/model";
import { drawingFromCloud } from "./drawingSync";

export const HANDLE_MIN = 3;
export const HANDLE_MAX = 20;

/** A handle as sent: trimmed, a leading "@" dropped. */
export const cleanHandle = (h: string) => h.trim().replace(/^@/, "").trim();

/** The local rule a handle breaks, in the order they are checked, or null. */
export function handleProblem(raw: string): string | null {
  const h = cleanHandle(raw);
  if (h.length < HANDLE_MIN || h.length > HANDLE_MAX) return `Use ${HANDLE_MIN}-${HANDLE_MAX} characters.`;
  if (!/^[A-Za-z]/.test(h)) return "Start with a letter.";
  if (!/^[A-Za-z0-9_]+$/.test(h)) return "Use only letters, digits and _.";
  if (h.toLowerCase().includes("vantorix")) return "That handle is reserved.";
  return null;
}

export const cleanDisplayName = (n: string) => n.trim().slice(0, 60);

const ALIASES: Record<string, string> = { GOLD: "XAUUSD", SILVER: "XAGUSD" };

/** A broker's symbol reduced to the instrument it names. */
export function normaliseSymbol(symbol: string): string {
  let s = symbol.trim().replace(/^[#!.]+/, "");
  s = s.replace(/^(.*[A-Z0-9]{3})[a-z]{1,4}$/, "$1");
  const cut = s.search(/[._\-+]/);
  if (cut >= 3) s = s.slice(0, cut);
  s = s.toUpperCase().replace(/[^A-Z0-9]/g, "");
  return ALIASES[s] ?? s;
}

/** Whether a mentor's symbol and the chart's name the same instrument. */
export function symbolsMatch(a: string, b: string): boolean {
  if (a === b) return true;
  const x = normaliseSymbol(a);
  const y = normaliseSymbol(b);
  if (x && x === y) return true;
  const [short, long] = x.length <= y.length ? [x, y] : [y, x];
  return /^[A-Z]{6}$/.test(short) && long.startsWith(short) && /^[A-Z]{1,3}$/.test(long.slice(short.length));
}

export const MAX_MENTOR_DRAWINGS = 400;

/**
 * Shares the places among mentors: served from the fewest candidates up,
 * each gets the places left divided by the mentors still to serve (rounded
 * down), or fewer when it has fewer.
 */
export function fairSplit(counts: ReadonlyMap<string, number>, limit = MAX_MENTOR_DRAWINGS): Map<string, number> {
  const order = [...counts.entries()].sort((a, b) => a[1] - b[1]);
  const out = new Map<string, number>();
  let left = limit;
  order.forEach(([id, n], i) => {
    const take = Math.min(n, Math.floor(left / (order.length - i)));
    out.set(id, take);
    left -= take;
  });
  return out;
}

export interface FollowedMentor {
  mentorId: string;
  handle: string;
  displayName: string;
  status: "pending" | "approved";
}

export function readFollowed(v: unknown): FollowedMentor | null {
  if (!isRecord(v) || typeof v.mentorId !== "string" || !v.mentorId) return null;
  return {
    mentorId: v.mentorId,
    handle: typeof v.handle === "string" ? v.handle : "",
    displayName: typeof v.displayName === "string" ? v.displayName : "",
    status: v.status === "approved" ? "approved" : "pending",
  };
}

export interface MentorFeed {
  cursor: number;
  sharing: boolean;
  /** By drawing id, in the order received (newest last). */
  drawings: Map<string, Drawing>;
}

export type Feeds = Map<string, MentorFeed>;

export interface FeedChange {
  mentorId: string;
  full: boolean;
  cursor: number;
  sharing: boolean;
  drawings: Drawing[];
  removed: string[];
}

/** The reply's entries read into changes; a drawing that is not valid counts as removed. */
export function readFeedReply(reply: unknown): FeedChange[] {
  const mentors = isRecord(reply) && Array.isArray(reply.mentors) ? reply.mentors : [];
  const out: FeedChange[] = [];
  for (const m of mentors) {
    if (!isRecord(m) || typeof m.mentorId !== "string") continue;
    const drawings: Drawing[] = [];
    const removed = Array.isArray(m.removed) ? m.removed.filter((r): r is string => typeof r === "string") : [];
    for (const rec of Array.isArray(m.drawings) ? m.drawings : []) {
      const d = drawingFromCloud(rec);
      if (d) drawings.push({ ...d, locked: true });
      else if (isRecord(rec) && typeof rec.id === "string") removed.push(rec.id);
    }
    out.push({
      mentorId: m.mentorId,
      full: m.full === true,
      cursor: typeof m.cursor === "number" && Number.isFinite(m.cursor) ? m.cursor : 0,
      sharing: m.sharing !== false,
      drawings,
      removed,
    });
  }
  return out;
}

/**
 * Applies a feed reply: a change with nothing new only moves the cursor; a
 * full one (or a mentor not yet known) replaces the mentor's drawings, else
 * the removed go and the new replace or join. Mentors missing from the reply
 * are dropped.
 */
export function applyFeed(feeds: Feeds, changes: readonly FeedChange[]): Feeds {
  const out: Feeds = new Map();
  for (const c of changes) {
    const old = feeds.get(c.mentorId);
    if (old && !c.full && !c.drawings.length && !c.removed.length && c.sharing === old.sharing) {
      out.set(c.mentorId, { ...old, cursor: c.cursor });
      continue;
    }
    const drawings = c.full || !old ? new Map<string, Drawing>() : new Map(old.drawings);
    for (const id of c.removed) drawings.delete(id);
    for (const d of c.drawings) {
      drawings.delete(d.id);
      drawings.set(d.id, d);
    }
    out.set(c.mentorId, { cursor: c.cursor, sharing: c.sharing, drawings });
  }
  return out;
}

/** The cursors sent with "feed": each followed mentor's last cursor above 0. */
export function feedCursors(following: readonly FollowedMentor[], feeds: Feeds): Record<string, number> {
  const out: Record<string, number> = {};
  for (const m of following) {
    const c = feeds.get(m.mentorId)?.cursor ?? 0;
    if (c > 0) out[m.mentorId] = c;
  }
  return out;
}

export interface ChartView {
  symbol: string;
  timeframe?: Timeframe;
  /** The chart's broker offset in seconds, when known. */
  offsetSec?: number;
}

export type MentorDrawing = Drawing & { mentorId: string; mentorHandle: string };

/**
 * The mentor drawings a chart shows: of each shown mentor that is sharing,
 * those on the chart's timeframe and instrument, at most 400 shared fairly,
 * each mentor's most recent first, renamed and moved to the chart's clock.
 */
export function mentorDrawingsFor(chart: ChartView, mentors: readonly FollowedMentor[], shown: ReadonlySet<string>, feeds: Feeds): MentorDrawing[] {
  const candidates = new Map<string, Drawing[]>();
  for (const m of mentors) {
    const f = feeds.get(m.mentorId);
    if (!shown.has(m.mentorId) || !f || !f.sharing) continue;
    const list = [...f.drawings.values()].filter(
      (d) => (chart.timeframe === undefined || d.timeframes.includes(chart.timeframe)) && symbolsMatch(d.symbol, chart.symbol),
    );
    if (list.length) candidates.set(m.mentorId, list);
  }
  const split = fairSplit(new Map([...candidates].map(([id, l]) => [id, l.length])));
  const out: MentorDrawing[] = [];
  for (const m of mentors) {
    const list = candidates.get(m.mentorId);
    if (!list) continue;
    const take = split.get(m.mentorId) ?? 0;
    for (const d of list.slice(list.length - take)) {
      const dt = chart.offsetSec !== undefined && d.sharedOffsetSec !== undefined ? chart.offsetSec - d.sharedOffsetSec : 0;
      const mv = (p: { time: number; price: number }) => ({ time: p.time + dt, price: p.price });
      const moved: MentorDrawing = {
        ...d,
        id: `mentor:${m.mentorId}:${d.id}`,
        symbol: chart.symbol,
        locked: true,
        p1: mv(d.p1),
        mentorId: m.mentorId,
        mentorHandle: m.handle,
      };
      if (d.p2) moved.p2 = mv(d.p2);
      if (d.p3) moved.p3 = mv(d.p3);
      if (d.points) moved.points = d.points.map(mv);
      out.push(moved);
    }
  }
  return out;
}

export const FEED_AFTER_LIVE_MS = 60_000;
export const FEED_HIDDEN_MS = 30_000;
export const FEED_DEFAULT_MS = 3_000;
export const FEED_FAILED_MS = 15_000;
export const FOLLOWING_REFRESH_MS = 60_000;

/** When the next poll is due after one, never later than the next refresh of the following list. */
export function nextPollDelay(o: { failed: boolean; liveUp: boolean; hidden: boolean; sinceFollowingMs: number }): number {
  const base = o.failed ? FEED_FAILED_MS : o.liveUp ? FEED_AFTER_LIVE_MS : o.hidden ? FEED_HIDDEN_MS : FEED_DEFAULT_MS;
  return Math.max(0, Math.min(base, FOLLOWING_REFRESH_MS - o.sinceFollowingMs));
}
