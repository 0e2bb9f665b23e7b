// Backtest sessions kept in browser storage: each session under its own key,
// and a list of their summaries, newest first. Unreadable entries count as
// absent; a session that cannot be written is not listed.
import type { Timeframe } from "../contract/types";
import { isTimeframe } from "../contract/types";
import { defaultStorage, isRecord, readJson, readText, writeJson, type KeyValueStore } from "../contract/storage";
import { cents, type BacktestAccount } from "./account";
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
