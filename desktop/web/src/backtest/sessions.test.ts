import { describe, expect, it } from "vitest";
import type { KeyValueStore } from "../contract/storage";
import { marketOrder, openAccount, type BtTrade } from "./account";
import { normaliseRules } from "./rules";
import { ACTIVE_KEY, LIST_KEY, SESSION_PREFIX, UNSAVED_PREFIX, migrateOldSessions, readSession, readSessionList, rebuildUploaded, saveSession } from "./sessions";

const SPEC = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const SETTINGS = { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 };
const ID = "6f1c2a9e-3b7d-4c10-9e2f-0a1b2c3d4e5f";

function memory(refuse: (key: string) => boolean = () => false): KeyValueStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => {
      if (refuse(k)) throw new Error("QuotaExceededError");
      map.set(k, v);
    },
    removeItem: (k) => void map.delete(k),
  };
}

const trade = (id: number, net: number, exitTime: number, exitPrice = 1.1): BtTrade => ({
  id,
  side: "BUY",
  volume: 1,
  entryPrice: 1.1,
  entryTime: exitTime - 60,
  exitPrice,
  exitTime,
  sl: null,
  tp: null,
  profit: net,
  commission: 0,
  net,
  reason: "MANUAL",
  r: null,
});

function running() {
  const account = openAccount(SPEC, SETTINGS, 1.1, 1_000);
  marketOrder(account, "BUY", 1, null, null);
  return { id: ID, symbol: "EURUSD", timeframe: "H1" as const, replayFrom: 900, cursor: 1_000, processedUntil: 960, account, rules: normaliseRules(undefined), savedAt: null };
}

describe("stored sessions", () => {
  it("a session with nothing in it is not stored; one with a position is, with its summary first in the list", () => {
    const store = memory();
    const empty = { ...running(), account: openAccount(SPEC, SETTINGS, 1.1, 1_000) };
    expect(saveSession(empty, 5, store)).toBeNull();
    expect(store.map.size).toBe(0);
    store.map.set(LIST_KEY, JSON.stringify([{ id: "older", symbol: "GBPUSD", timeframe: "M5", updatedAt: 1 }]));
    expect(saveSession(running(), 7, store)?.updatedAt).toBe(7);
    expect(readSessionList(store).map((s) => [s.id, s.open, s.tradeCount])).toEqual([
      [ID, 1, 0],
      ["older", undefined, undefined],
    ]);
  });

  it("a session that cannot be written is not listed", () => {
    const store = memory((k) => k.startsWith(SESSION_PREFIX));
    expect(saveSession(running(), 7, store)).toBeNull();
    expect(readSessionList(store)).toEqual([]);
  });

  it.each([
    ["another id", (v: Record<string, unknown>) => ({ ...v, id: "other" })],
    ["no account", (v: Record<string, unknown>) => ({ ...v, account: null })],
    ["not JSON", () => "{"],
  ])("a stored session with %s counts as absent", (_, spoil) => {
    const store = memory();
    saveSession(running(), 7, store);
    const v = JSON.parse(store.map.get(SESSION_PREFIX + ID)!);
    const bad = spoil(v);
    store.map.set(SESSION_PREFIX + ID, typeof bad === "string" ? bad : JSON.stringify(bad));
    expect(readSession(ID, store)).toBeNull();
  });
});

describe("older forms of storage", () => {
  it("rebuilds an uploaded form: balance, next id, bid and processed time", () => {
    const form = {
      symbol: "EURUSD",
      timeframe: "H1",
      replayFrom: 1_000,
      replayTo: 5_000,
      settings: SETTINGS,
      spec: SPEC,
      trades: [trade(4, 120.456, 3_000, 1.1012), trade(2, -20.1, 2_000)],
      open: { positions: [{ id: 7 }], orders: [], nextId: 3 },
    };
    const s = rebuildUploaded(ID, form, 99)!;
    expect(s.account).toMatchObject({ balance: 10_100.36, nextId: 8, bid: 1.1012, time: 5_000 });
    expect([s.cursor, s.processedUntil, s.updatedAt, s.savedAt]).toEqual([5_000, 5_000, 99, null]);
    expect(rebuildUploaded(ID, { ...form, timeframe: "H2" }, 99)).toBeNull();
  });

  it("moves the running session and unsaved uploads, and removes the old keys", () => {
    const store = memory();
    const r = running();
    store.map.set(ACTIVE_KEY, JSON.stringify({ session: { id: ID, symbol: "EURUSD", timeframe: "H1", replayFrom: 900 }, account: r.account, cursor: 1_000 }));
    const unsavedId = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";
    const form = { symbol: "EURUSD", timeframe: "M15", replayFrom: 1, replayTo: 2, settings: SETTINGS, spec: SPEC, trades: [trade(1, 5, 2)], open: {} };
    store.map.set(UNSAVED_PREFIX + unsavedId, JSON.stringify({ id: unsavedId, session: form }));
    store.map.set(UNSAVED_PREFIX + "no-trades", JSON.stringify({ id: "x", session: { ...form, trades: [] } }));
    const keys = [...store.map.keys()];
    expect(migrateOldSessions(keys, 50, store)).toBe(2);
    expect(readSession(ID, store)?.cursor).toBe(1_000);
    expect(readSession(unsavedId, store)?.account.balance).toBe(10_005);
    expect([...store.map.keys()].filter((k) => k === ACTIVE_KEY || k.startsWith(UNSAVED_PREFIX))).toEqual([]);
    // A second start finds nothing more to move.
    expect(migrateOldSessions([...store.map.keys()], 60, store)).toBe(0);
  });
});
