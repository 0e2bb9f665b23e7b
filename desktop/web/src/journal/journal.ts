// The trade journal's model: entries, tags, the joining of a position's deals
// into one row, screenshot records and the chart image's file name.
import { isRecord } from "../contract/storage";

export interface JournalEntry {
  setup: string;
  mistakes: string[];
  emotions: string[];
  rating: number;
  plan: string;
  note: string;
  lesson: string;
}

export const EMPTY_ENTRY: JournalEntry = { setup: "", mistakes: [], emotions: [], rating: 0, plan: "", note: "", lesson: "" };

export const DEFAULT_MISTAKES = [
  "Moved stop", "Early exit", "Late entry", "Chased price", "No stop loss", "Oversized", "Revenge trade", "Broke my plan", "FOMO", "Traded the news",
];
export const DEFAULT_EMOTIONS = ["Calm", "Confident", "Patient", "Fearful", "Greedy", "Impatient", "Frustrated", "Bored"];

export const MAX_TAGS = 12;
export const MAX_TAG_LENGTH = 40;

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : []);
const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readEntry(v: unknown): JournalEntry {
  if (!isRecord(v)) return { ...EMPTY_ENTRY };
  const r = typeof v.rating === "number" && Number.isFinite(v.rating) ? Math.min(5, Math.max(0, Math.round(v.rating))) : 0;
  return { setup: text(v.setup), mistakes: texts(v.mistakes), emotions: texts(v.emotions), rating: r, plan: text(v.plan), note: text(v.note), lesson: text(v.lesson) };
}

export const isJournaled = (e: JournalEntry) =>
  e.setup !== "" || e.mistakes.length > 0 || e.emotions.length > 0 || e.rating > 0 || e.plan !== "" || e.note !== "" || e.lesson !== "";

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export const entriesEqual = (a: JournalEntry, b: JournalEntry) =>
  a.setup === b.setup && a.rating === b.rating && a.plan === b.plan && a.note === b.note && a.lesson === b.lesson &&
  sameList(a.mistakes, b.mistakes) && sameList(a.emotions, b.emotions);

/** A custom tag: trimmed, inner white space made one space, at most 40 characters. */
export const cleanTag = (t: string) => t.trim().replace(/\s+/g, " ").slice(0, MAX_TAG_LENGTH);

/** Adds a tag, or removes it when the list already holds it (letter case ignored); at most 12. */
export function toggleTag(list: readonly string[], raw: string): string[] {
  const tag = cleanTag(raw);
  if (!tag) return [...list];
  const low = tag.toLowerCase();
  if (list.some((t) => t.toLowerCase() === low)) return list.filter((t) => t.toLowerCase() !== low);
  return list.length >= MAX_TAGS ? [...list] : [...list, tag];
}

export interface JournalTrade {
  mt5AccountLogin: number;
  positionId: number;
  symbol: string;
  side: string;
  volume: number;
  openPrice: number;
  closePrice: number;
  initialSl: number | null;
  tp: number | null;
  netProfit: number;
  openTime: string;
  closeTime: string;
}

export interface JournalPosition extends JournalTrade {
  deals: number;
  entry: JournalEntry;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const round2 = (x: number) => Math.round(x * 100) / 100;

function readTrade(v: unknown): JournalTrade | null {
  if (!isRecord(v)) return null;
  const { mt5AccountLogin, positionId } = v;
  if (typeof mt5AccountLogin !== "number" || typeof positionId !== "number") return null;
  return {
    mt5AccountLogin,
    positionId,
    symbol: text(v.symbol),
    side: text(v.side),
    volume: num(v.volume),
    openPrice: num(v.openPrice),
    closePrice: num(v.closePrice),
    initialSl: typeof v.initialSl === "number" ? v.initialSl : null,
    tp: typeof v.tp === "number" ? v.tp : null,
    netProfit: num(v.netProfit),
    openTime: text(v.openTime),
    closeTime: text(v.closeTime),
  };
}

const ms = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isFinite(t) ? t : 0;
};

/**
 * Joins the deals of each position (same account and position id) into one
 * row: volumes summed, the close price weighted by volume, the first positive
 * initial stop, profits summed to the cent, the earliest open and the latest
 * close; rows newest close first.
 */
export function joinPositions(items: unknown): JournalPosition[] {
  const groups = new Map<string, { trades: JournalTrade[]; entry: unknown }>();
  for (const it of Array.isArray(items) ? items : []) {
    if (!isRecord(it)) continue;
    const t = readTrade(it.trade);
    if (!t) continue;
    const key = `${t.mt5AccountLogin}:${t.positionId}`;
    const g = groups.get(key) ?? { trades: [], entry: undefined };
    g.trades.push(t);
    if (g.entry === undefined && isRecord(it.entry)) g.entry = it.entry;
    groups.set(key, g);
  }
  const out: JournalPosition[] = [];
  for (const { trades, entry } of groups.values()) {
    const first = trades[0];
    const volume = trades.reduce((s, t) => s + t.volume, 0);
    const weighted = trades.reduce((s, t) => s + t.closePrice * t.volume, 0);
    const open = trades.reduce((a, t) => (ms(t.openTime) < ms(a.openTime) ? t : a));
    const close = trades.reduce((a, t) => (ms(t.closeTime) > ms(a.closeTime) ? t : a));
    out.push({
      ...first,
      volume: round2(volume),
      closePrice: volume > 0 ? weighted / volume : first.closePrice,
      initialSl: trades.find((t) => t.initialSl !== null && t.initialSl > 0)?.initialSl ?? null,
      netProfit: round2(trades.reduce((s, t) => s + t.netProfit, 0)),
      openTime: open.openTime,
      openPrice: open.openPrice,
      closeTime: close.closeTime,
      deals: trades.length,
      entry: readEntry(entry),
    });
  }
  return out.sort((a, b) => ms(b.closeTime) - ms(a.closeTime));
}

/** The position's R: the move in its favour over the initial risk, two decimals; null without an initial stop. */
export function rMultiple(p: { side: string; openPrice: number; closePrice: number; initialSl: number | null }): number | null {
  if (p.initialSl === null || p.initialSl <= 0) return null;
  const risk = Math.abs(p.openPrice - p.initialSl);
  if (risk === 0) return null;
  const dir = p.side.toUpperCase() === "SELL" ? -1 : 1;
  return round2(((p.closePrice - p.openPrice) * dir) / risk);
}

export const RANGES = { "7D": 7, "30D": 30, "90D": 90, All: null } as const;
export type RangeKey = keyof typeof RANGES;
export const ALL_FROM = "2000-01-01T00:00:00Z";

/** The range's start as UTC to the second with "Z". */
export function rangeFrom(days: number | null, now = Date.now()): string {
  if (days === null) return ALL_FROM;
  return new Date(now - days * 86_400_000).toISOString().replace(/\.\d{3}Z$/, "Z");
}

export type ShotKind = "entry" | "exit" | "manual";
export const SHOT_KIND_LABEL: Record<ShotKind, string> = { entry: "Entry", exit: "Exit", manual: "Added" };
const KIND_ORDER: Record<ShotKind, number> = { entry: 0, exit: 1, manual: 2 };

export interface Screenshot {
  id: string;
  account: number;
  positionId: number;
  kind: ShotKind;
  mime: string;
  size: number;
  createdAt: number;
}

export const isShotKind = (v: unknown): v is ShotKind => v === "entry" || v === "exit" || v === "manual";

/** A record from journal_shot_list (createdMs) or the local database (createdAt). */
export function readShot(v: unknown): Screenshot | null {
  if (!isRecord(v) || typeof v.id !== "string" || !isShotKind(v.kind)) return null;
  const created = typeof v.createdMs === "number" ? v.createdMs : typeof v.createdAt === "number" ? v.createdAt : 0;
  return { id: v.id, account: num(v.account), positionId: num(v.positionId), kind: v.kind, mime: text(v.mime), size: num(v.size), createdAt: created };
}

/** Screenshots of a position by kind (entry, exit, added), then by time. */
export const sortShots = (list: readonly Screenshot[]) =>
  [...list].sort((a, b) => KIND_ORDER[a.kind] - KIND_ORDER[b.kind] || a.createdAt - b.createdAt);

export const screenshotCount = (n: number) => `${n} ${n === 1 ? "screenshot" : "screenshots"}`;

/** The type of stored bytes by their signature. */
export function sniffMime(b: Uint8Array): string {
  if (b.length >= 2 && b[0] === 137 && b[1] === 80) return "image/png";
  if (b.length >= 2 && b[0] === 255 && b[1] === 216) return "image/jpeg";
  if (b.length >= 12 && String.fromCharCode(b[8], b[9], b[10], b[11]) === "WEBP") return "image/webp";
  return "application/octet-stream";
}

/** The type of a stored screenshot by its id's ending. */
export const mimeOfId = (id: string) => (id.endsWith(".png") ? "image/png" : id.endsWith(".jpg") ? "image/jpeg" : "image/webp");

const filePart = (s: string) => s.replace(/[^A-Za-z0-9.-]/g, "-").replace(/^[.-]+|[.-]+$/g, "") || "chart";
const two = (n: number) => String(n).padStart(2, "0");

/** The chart image's file name, with the local time. */
export function chartFileName(symbol: string, timeframe: string, at = new Date()): string {
  const d = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}_${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())}`;
  return `Vantorix_${filePart(symbol)}_${filePart(timeframe)}_${d}.png`;
}
