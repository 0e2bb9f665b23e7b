import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bar, SymbolInfo, Timeframe } from "../contract/types";
import type { KeyValueStore } from "../contract/storage";
import { NO_ANSWER, NO_CHANNEL, createBacktestStore, type BacktestStore, type ChannelLike } from "./store";
import { LIST_KEY, SESSION_PREFIX, readSessionList } from "./sessions";

const T = 1_700_006_400;
const M1: Bar[] = Array.from({ length: 600 }, (_, i) => ({ time: T + i * 60, open: 1.1, high: 1.1004, low: 1.0996, close: 1.1, volume: 1 }));
const INFO: SymbolInfo = {
  symbol: "EURUSD",
  digits: 5,
  point: 0.00001,
  tickSize: 0.00001,
  tickValue: 1,
  contractSize: 100_000,
  volumeMin: 0.01,
  volumeMax: 100,
  volumeStep: 0.01,
  tradeMode: "FULL",
  sessionOpen: true,
};

function memory(): KeyValueStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v), removeItem: (k) => void map.delete(k) };
}

/** Channels that deliver to every other endpoint, later, as broadcast channels do. */
function bus() {
  const ends: { listeners: ((e: { data: unknown }) => void)[] }[] = [];
  return () => {
    const me = { listeners: [] as ((e: { data: unknown }) => void)[] };
    ends.push(me);
    const ch: ChannelLike = {
      postMessage: (data) => {
        const copy = structuredClone(data);
        for (const end of ends) if (end !== me) queueMicrotask(() => end.listeners.forEach((l) => l({ data: copy })));
      },
      addEventListener: (_t, fn) => void me.listeners.push(fn),
      close: () => void ends.splice(ends.indexOf(me), 1),
    };
    return ch;
  };
}

const stores: BacktestStore[] = [];
/** A cloud service holding uploaded sessions by id; `fail` makes every call fail with that text. */
function fakeCloud() {
  const held = new Map<string, Record<string, unknown>>();
  const calls: string[] = [];
  const cloud = {
    held,
    calls,
    signedIn: true,
    fail: null as string | null,
    invoke: async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
      calls.push(cmd);
      if (cloud.fail) throw new Error(cloud.fail);
      const id = args.id as string;
      switch (cmd) {
        case "cloud_backtest_save":
          held.set(id, { ...(args.session as object), id, updatedAt: "2027-01-01T00:00:00Z" });
          return { id };
        case "cloud_backtest_list":
          return [...held.values()].map((v: any) => ({ id: v.id, symbol: v.symbol, timeframe: v.timeframe, replayFrom: v.replayFrom, replayTo: v.replayTo, initialBalance: 10_000, tradeCount: v.trades.length, wins: 0, netProfit: 0, updatedAt: v.updatedAt }));
        case "cloud_backtest_get":
          if (!held.has(id)) throw new Error("Vantorix Cloud: request failed (404)");
          return held.get(id);
        case "cloud_backtest_delete":
          held.delete(id);
          return null;
      }
      throw new Error(`unknown ${cmd}`);
    },
  };
  return cloud;
}

function make(opts: { main: boolean; storage?: KeyValueStore; channel?: () => ChannelLike | null; timeframe?: Timeframe; cloud?: ReturnType<typeof fakeCloud> }) {
  const s = createBacktestStore({
    main: opts.main,
    chart: () => ({ symbol: "EURUSD", timeframe: opts.timeframe ?? "M1" }),
    symbolInfo: () => INFO,
    page: async (_s, _tf, before) => M1.filter((b) => b.time < before).slice(-3000),
    connected: () => true,
    storage: opts.storage ?? memory(),
    channel: opts.channel ?? (() => null),
    now: () => Date.now(),
    ...(opts.cloud ? { invoke: opts.cloud.invoke, signedIn: () => opts.cloud!.signedIn } : {}),
  });
  stores.push(s);
  return s;
}

beforeEach(() => vi.useFakeTimers({ now: 1_800_000_000_000 }));
afterEach(() => {
  stores.splice(0).forEach((s) => s.dispose());
  vi.useRealTimers();
});

const buy = { type: "ORDER_SEND", symbol: "EURUSD", side: "BUY", action: "MARKET", price: 0, volume: 1, sl: 0, tp: 0 };

describe("running sessions", () => {
  it("a replay that never trades stores nothing; the first trade stores the session", async () => {
    const storage = memory();
    const s = make({ main: true, storage });
    await s.getState().startAtBar(T + 10 * 60);
    expect(s.getState().session).toMatchObject({ symbol: "EURUSD", timeframe: "M1", replayFrom: T + 11 * 60, runId: 1 });
    expect(s.getState().account).toMatchObject({ balance: 10_000, bid: 1.1, time: T + 11 * 60 });
    await s.getState().step();
    expect(storage.map.has(LIST_KEY)).toBe(false);
    expect(await s.getState().runCommand(buy)).toBeNull();
    const id = s.getState().session!.id;
    expect(storage.map.has(SESSION_PREFIX + id)).toBe(true);
    expect(readSessionList(storage)).toEqual([expect.objectContaining({ id, tradeCount: 0, open: 1, cursor: T + 12 * 60, initialBalance: 10_000 })]);
  });

  it("orders against the rules still go through, with the warnings shown until dismissed", async () => {
    const s = make({ main: true });
    await s.getState().startAtBar(T + 10 * 60);
    expect(await s.getState().runCommand(buy)).toBeNull();
    expect(s.getState().warnings).toEqual({ list: ["Risk Guard: no stop-loss (your rules need one)."], at: Date.now() });
    s.getState().dismissWarnings();
    expect(s.getState().dismissedAt).toBe(s.getState().warnings!.at);
    expect(await s.getState().runCommand({ ...buy, symbol: "GBPUSD" })).toBe("This backtest replays EURUSD; switch the chart back to it to trade.");
    expect(s.getState().error).toBe("This backtest replays EURUSD; switch the chart back to it to trade.");
  });

  it("a stored session continues in a new window with its account, cursor and rules", async () => {
    const storage = memory();
    const first = make({ main: true, storage });
    await first.getState().startAtBar(T + 10 * 60);
    first.getState().setRules({ risk: { requireStopLoss: false } });
    await first.getState().runCommand(buy);
    await first.getState().step();
    await first.getState().step();
    const id = first.getState().session!.id;
    first.getState().exit();
    expect(first.getState().session).toBeNull();
    first.dispose();

    const again = make({ main: true, storage });
    expect(again.getState().sessions.map((x) => x.id)).toEqual([id]);
    expect(await again.getState().resumeSession(id)).toBeNull();
    expect(again.getState().replay).toMatchObject({ phase: "ready", cursor: T + 13 * 60 });
    expect(again.getState().session?.id).toBe(id);
    expect(again.getState().account?.positions).toHaveLength(1);
    expect(again.getState().rules.risk.requireStopLoss).toBe(false);
    expect(await again.getState().deleteSession(id)).toBe("This session is running. Start or continue another one first.");
  });
});

describe("other windows", () => {
  it("mirror the main window's state and pass their commands to it", async () => {
    const link = bus();
    const main = make({ main: true, channel: link });
    await main.getState().startAtBar(T + 10 * 60);
    const other = make({ main: false, channel: link });
    await vi.advanceTimersByTimeAsync(0);
    expect(other.getState().replay).toMatchObject({ phase: "ready", symbol: "EURUSD", cursor: T + 11 * 60 });
    expect(await other.getState().runCommand({ ...buy, volume: 0 })).toBe("Volume must be between 0.01 and 100 lots, in steps of 0.01.");
    const done = other.getState().runCommand(buy);
    await vi.advanceTimersByTimeAsync(0);
    expect(await done).toBeNull();
    // The account changed: a snapshot follows within 120 ms.
    await vi.advanceTimersByTimeAsync(120);
    expect(other.getState().account?.positions).toHaveLength(1);
  });

  it("without an answer or a channel the command fails with its text", async () => {
    const silent = make({ main: false, channel: bus() });
    const waiting = silent.getState().runCommand(buy);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await waiting).toBe(NO_ANSWER);
    const alone = make({ main: false });
    expect(await alone.getState().runCommand(buy)).toBe(NO_CHANNEL);
  });
});

describe("sessions in the cloud", () => {
  it("a session is uploaded when it ends, listed, and continued on another computer", async () => {
    const cloud = fakeCloud();
    const first = make({ main: true, cloud });
    await first.getState().startAtBar(T + 10 * 60);
    await first.getState().runCommand(buy);
    const id = first.getState().session!.id;
    first.getState().exit();
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.calls).toEqual(["cloud_backtest_save", "cloud_backtest_list"]);
    expect(cloud.held.get(id)).toMatchObject({ symbol: "EURUSD", timeframe: "M1", replayFrom: T + 11 * 60, replayTo: T + 11 * 60, open: { nextId: 2 } });
    expect(first.getState().upload).toEqual({ state: "idle", error: null });
    const local = first.getState().sessions[0];
    expect(local.savedAt).toBe(local.updatedAt);

    // Another computer: nothing stored here, the cloud's copy is listed and continued.
    const other = make({ main: true, cloud });
    await other.getState().refreshCloudList();
    expect(other.getState().cloudSessions.map((x) => [x.id, x.open, x.updatedAt])).toEqual([[id, null, Date.parse("2027-01-01T00:00:00Z")]]);
    expect(await other.getState().resumeSession(id)).toBeNull();
    expect(other.getState().session?.id).toBe(id);
    expect(other.getState().account?.positions).toHaveLength(1);
    expect(other.getState().sessions.map((x) => x.id)).toEqual([id]);
  });

  it.each([
    ["request failed (500)", "request failed (500)"],
    ["Vantorix Cloud: request failed (404)", "Vantorix Cloud: request failed (404)"],
  ])("a failed upload (%s) is shown and retried", async (text, shown) => {
    const cloud = fakeCloud();
    cloud.fail = text;
    const s = make({ main: true, cloud });
    await s.getState().startAtBar(T + 10 * 60);
    await s.getState().runCommand(buy);
    s.getState().exit();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.getState().upload).toEqual({ state: "error", error: shown });
    cloud.fail = null;
    await s.getState().syncSessions();
    expect(s.getState().upload.state).toBe("idle");
    expect(cloud.held.size).toBe(1);
  });

  it("signed out: a cloud-only session cannot be opened, and deleting an uploaded one says the cloud copy stays", async () => {
    const cloud = fakeCloud();
    const s = make({ main: true, cloud });
    await s.getState().startAtBar(T + 10 * 60);
    await s.getState().runCommand(buy);
    const id = s.getState().session!.id;
    s.getState().exit();
    await vi.advanceTimersByTimeAsync(0);
    cloud.signedIn = false;
    expect(await s.getState().loadSession("4b8e2f1a-0c3d-4e5f-8a9b-1c2d3e4f5a6b")).toBe("Sign in to Vantorix Cloud to open this session.");
    expect(await s.getState().resumeSession("4b8e2f1a-0c3d-4e5f-8a9b-1c2d3e4f5a6b")).toBe("Sign in to Vantorix Cloud to continue this backtest.");
    expect(await s.getState().deleteSession(id)).toBe("Deleted on this computer. Sign in to delete the cloud copy too.");
    expect(cloud.held.has(id)).toBe(true);
    cloud.signedIn = true;
    // Signed in, the cloud copy goes too; a copy already gone (404) counts as deleted.
    expect(await s.getState().deleteSession(id)).toBeNull();
    expect(cloud.held.has(id)).toBe(false);
  });
});
