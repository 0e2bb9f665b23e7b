// Backtest sessions kept in browser storage: each session under its own key,
// and a list of their summaries, newest first. Unreadable entries count as
// absent; a session that cannot be written is not listed.
import type { Timeframe } from "../contract/types";
import { isTimeframe } from "../contract/types";
import { defaultStorage, isRecord, readJson, readText, writeJson, type KeyValueStore } from "../contract/storage";
import { cents, normaliseSettings, type BacktestAccount } from "./account";
import { normaliseRules, type SessionRules } from "./rules";

export const SESSION_PREFIX = "tj.backtest.session.";
export const LIST_KEY = "tj.backtest.sessions";

export interface StoredSession {
  id: string;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
  cursor: number;
  processedUntil: number;
  account: BacktestAccount;
  rules: SessionRules;
  updatedAt: number;
  savedAt: number | null;
}

export interface SessionSummary {
  id: string;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
  cursor: number;
  initialBalance: number;
  tradeCount: number;
  wins: number;
  net: number;
  open: number | null;
  updatedAt: number;
  savedAt: number | null;
}

export function hasAnything(a: BacktestAccount | null | undefined): boolean {
  return !!a && (a.trades.length > 0 || a.positions.length > 0 || a.orders.length > 0);
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function isAccount(v: unknown): v is BacktestAccount {
  return (
    isRecord(v) &&
    isRecord(v.spec) &&
    isRecord(v.settings) &&
    isNum(v.balance) &&
    Array.isArray(v.positions) &&
    Array.isArray(v.orders) &&
    Array.isArray(v.trades) &&
    isNum(v.nextId)
  );
}

/** A stored session, read back only when it carries its own id and an account. */
export function readSession(id: string, store?: KeyValueStore): StoredSession | null {
  const v = readJson(SESSION_PREFIX + id, store);
  if (!isRecord(v) || v.id !== id || !isAccount(v.account) || typeof v.symbol !== "string" || !isTimeframe(v.timeframe)) return null;
  return {
    id,
    symbol: v.symbol,
    timeframe: v.timeframe,
    replayFrom: isNum(v.replayFrom) ? v.replayFrom : 0,
    cursor: isNum(v.cursor) ? v.cursor : 0,
    processedUntil: isNum(v.processedUntil) ? v.processedUntil : 0,
    account: v.account,
    rules: normaliseRules(v.rules),
    updatedAt: isNum(v.updatedAt) ? v.updatedAt : 0,
    savedAt: isNum(v.savedAt) ? v.savedAt : null,
  };
}

export function summaryOf(s: StoredSession): SessionSummary {
  const trades = s.account.trades;
  return {
    id: s.id,
    symbol: s.symbol,
    timeframe: s.timeframe,
    replayFrom: s.replayFrom,
    cursor: s.cursor,
    initialBalance: s.account.settings.initialBalance,
    tradeCount: trades.length,
    wins: trades.filter((t) => t.net > 0).length,
    net: cents(trades.reduce((sum, t) => sum + t.net, 0)),
    open: s.account.positions.length + s.account.orders.length,
    updatedAt: s.updatedAt,
    savedAt: s.savedAt,
  };
}

function isSummary(v: unknown): v is SessionSummary {
  return isRecord(v) && typeof v.id === "string" && typeof v.symbol === "string" && isNum(v.updatedAt);
}

export function readSessionList(store?: KeyValueStore): SessionSummary[] {
  const v = readJson(LIST_KEY, store);
  return Array.isArray(v) ? v.filter(isSummary) : [];
}

const newestFirst = (list: SessionSummary[]) => [...list].sort((a, b) => b.updatedAt - a.updatedAt);

/**
 * Writes a session that has anything (a trade, a position or an order) with
 * `updatedAt` now, keeping its `savedAt`, and puts its summary in the list.
 * Returns the stored form, or null when nothing was written.
 */
export function saveSession(s: Omit<StoredSession, "updatedAt"> & { updatedAt?: number }, now: number, store?: KeyValueStore): StoredSession | null {
  if (!hasAnything(s.account)) return null;
  const stored: StoredSession = { ...s, updatedAt: now };
  if (!writes(SESSION_PREFIX + s.id, stored, store)) return null;
  const list = readSessionList(store).filter((x) => x.id !== s.id);
  writes(LIST_KEY, newestFirst([summaryOf(stored), ...list]), store);
  return stored;
}

export function removeSession(id: string, store?: KeyValueStore): void {
  try {
    (store ?? defaultStorage())?.removeItem(SESSION_PREFIX + id);
  } catch {
    // nothing stored there
  }
  writes(LIST_KEY, readSessionList(store).filter((x) => x.id !== id), store);
}

/** Whether a write went through: reading it back is the only sure test when storage may refuse. */
function writes(key: string, value: unknown, store?: KeyValueStore): boolean {
  const text = JSON.stringify(value);
  const target = store ?? defaultStorage();
  writeJson(key, value, target);
  return readText(key, target) === text;
}

/** A random UUID in its version-4 form. */
export function newSessionId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// ---- older forms of storage, moved on the main window's start ----

export const ACTIVE_KEY = "tj.backtest.active.main";
export const UNSAVED_PREFIX = "tj.backtest.unsaved.";

const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const idOf = (v: unknown) => (isRecord(v) && isNum(v.id) ? v.id : 0);

/** A session in its uploaded form (the cloud's, and the older unsaved keys') rebuilt as a stored session. */
export function rebuildUploaded(id: string, v: unknown, now: number): StoredSession | null {
  if (!isRecord(v) || typeof v.symbol !== "string" || !isTimeframe(v.timeframe) || !isRecord(v.spec)) return null;
  const open = isRecord(v.open) ? v.open : {};
  const trades = arr(v.trades) as BacktestAccount["trades"];
  const positions = arr(open.positions) as BacktestAccount["positions"];
  const orders = arr(open.orders) as BacktestAccount["orders"];
  const settings = normaliseSettings(v.settings);
  const replayFrom = isNum(v.replayFrom) ? v.replayFrom : 0;
  const cursor = isNum(v.replayTo) ? Math.max(v.replayTo, replayFrom) : replayFrom;
  const highest = Math.max(0, ...trades.map(idOf), ...positions.map(idOf), ...orders.map(idOf));
  const latest = [...trades].sort((a, b) => (b.exitTime ?? 0) - (a.exitTime ?? 0))[0];
  const account: BacktestAccount = {
    spec: v.spec as unknown as BacktestAccount["spec"],
    settings,
    balance: cents(settings.initialBalance + trades.reduce((s, t) => s + (isNum(t.net) ? t.net : 0), 0)),
    positions,
    orders,
    trades,
    nextId: Math.max(isNum(open.nextId) ? open.nextId : 1, highest + 1),
    bid: isNum(open.bid) ? open.bid : latest && isNum(latest.exitPrice) ? latest.exitPrice : 0,
    time: cursor,
    error: null,
  };
  return {
    id,
    symbol: v.symbol,
    timeframe: v.timeframe,
    replayFrom,
    cursor,
    processedUntil: isNum(open.processedUntil) ? open.processedUntil : cursor,
    account,
    rules: normaliseRules(v.rules),
    updatedAt: isNum(v.updatedAt) ? v.updatedAt : now,
    savedAt: null,
  };
}

/**
 * Moves sessions left by older forms of storage: the one running session of
 * `tj.backtest.active.main` and every `tj.backtest.unsaved.` key that holds an
 * uploaded form with an id and trades. The old keys are removed. Returns how
 * many sessions were stored.
 */
export function migrateOldSessions(keys: readonly string[], now: number, store?: KeyValueStore): number {
  const target = store ?? defaultStorage();
  let moved = 0;
  const raw = readJson(ACTIVE_KEY, target);
  if (raw !== undefined) {
    const active: Record<string, unknown> = isRecord(raw) ? raw : {};
    const s = isRecord(active.session) ? active.session : null;
    if (s && typeof s.id === "string" && isAccount(active.account) && hasAnything(active.account) && !readSession(s.id, target)) {
      const cursor = isNum(active.cursor) ? active.cursor : isNum(s.replayFrom) ? s.replayFrom : 0;
      const stored = saveSession(
        {
          id: s.id,
          symbol: typeof s.symbol === "string" ? s.symbol : active.account.spec.symbol,
          timeframe: isTimeframe(s.timeframe) ? s.timeframe : "M1",
          replayFrom: isNum(s.replayFrom) ? s.replayFrom : cursor,
          cursor,
          processedUntil: cursor,
          account: active.account,
          rules: normaliseRules(s.rules),
          savedAt: null,
        },
        now,
        target,
      );
      if (stored) moved += 1;
    }
    try {
      target?.removeItem(ACTIVE_KEY);
    } catch {
      // left for the next start
    }
  }
  for (const key of keys) {
    if (!key.startsWith(UNSAVED_PREFIX)) continue;
    const v = readJson(key, target);
    const id = isRecord(v) && typeof v.id === "string" ? v.id : null;
    const form = isRecord(v) && isRecord(v.session) ? v.session : v;
    if (id && isRecord(form) && arr(form.trades).length > 0 && !readSession(id, target)) {
      const rebuilt = rebuildUploaded(id, form, now);
      if (rebuilt && saveSession(rebuilt, rebuilt.updatedAt, target)) moved += 1;
    }
    try {
      target?.removeItem(key);
    } catch {
      // left for the next start
    }
  }
  return moved;
}

/** The keys of browser storage (none when it cannot be read). */
export function storageKeys(): string[] {
  try {
    const out: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k !== null) out.push(k);
    }
    return out;
  } catch {
    return [];
  }
}

// ---- the cloud's forms ----

const whole = (x: unknown) => (isNum(x) ? Math.floor(x) : 0);

/** A stored session in the form the cloud keeps (the `session` of `cloud_backtest_save`). */
export function uploadForm(s: StoredSession): Record<string, unknown> {
  const a = s.account;
  const replayFrom = whole(s.replayFrom);
  return {
    symbol: s.symbol,
    timeframe: s.timeframe,
    replayFrom,
    replayTo: Math.max(replayFrom, whole(s.cursor)),
    settings: a.settings,
    spec: a.spec,
    trades: a.trades.map((t) => ({ ...t, entryTime: whole(t.entryTime), exitTime: whole(t.exitTime) })),
    open: {
      positions: a.positions.map((p) => ({ ...p, entryTime: whole(p.entryTime) })),
      orders: a.orders.map((o) => ({ ...o, placedAt: whole(o.placedAt) })),
      nextId: a.nextId,
      bid: a.bid,
      processedUntil: whole(s.processedUntil),
    },
    rules: s.rules,
  };
}

/** Milliseconds from the cloud's `updatedAt` (ISO text or a number), or `fallback`. */
export function cloudTime(v: unknown, fallback: number): number {
  if (isNum(v)) return v;
  if (typeof v === "string") {
    const t = Date.parse(v);
    if (Number.isFinite(t)) return t;
  }
  return fallback;
}

/** One entry of `cloud_backtest_list` as a list row: no count of open items, both times the cloud's. */
export function cloudSummary(v: unknown): SessionSummary | null {
  if (!isRecord(v) || typeof v.id !== "string" || typeof v.symbol !== "string" || !isTimeframe(v.timeframe)) return null;
  const at = cloudTime(v.updatedAt, 0);
  return {
    id: v.id,
    symbol: v.symbol,
    timeframe: v.timeframe,
    replayFrom: whole(v.replayFrom),
    cursor: whole(v.replayTo),
    initialBalance: isNum(v.initialBalance) ? v.initialBalance : 0,
    tradeCount: whole(v.tradeCount),
    wins: whole(v.wins),
    net: isNum(v.netProfit) ? v.netProfit : 0,
    open: null,
    updatedAt: at,
    savedAt: at,
  };
}

/** The sessions of this computer and of the cloud: a local session wins by id; newest first. */
export function mergeSessionLists(local: readonly SessionSummary[], cloud: readonly SessionSummary[]): (SessionSummary & { where: "both" | "local" | "cloud" })[] {
  const mine = local.map((s) => ({ ...s, where: s.savedAt !== null && s.savedAt === s.updatedAt ? ("both" as const) : ("local" as const) }));
  const known = new Set(local.map((s) => s.id));
  const theirs = cloud.filter((c) => !known.has(c.id)).map((c) => ({ ...c, where: "cloud" as const }));
  return [...mine, ...theirs].sort((a, b) => b.updatedAt - a.updatedAt);
}

/** Marks a stored session as uploaded, unless it changed since the form was taken. */
export function markUploaded(id: string, updatedAt: number, store?: KeyValueStore): void {
  const s = readSession(id, store);
  if (!s || s.updatedAt !== updatedAt) return;
  const stored = { ...s, savedAt: updatedAt };
  writeJson(SESSION_PREFIX + id, stored, store ?? defaultStorage());
  writeJson(LIST_KEY, newestFirst([summaryOf(stored), ...readSessionList(store).filter((x) => x.id !== id)]), store ?? defaultStorage());
}
