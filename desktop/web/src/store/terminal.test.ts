import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTerminalStore, setCommandRoute, catalogTooOldText, CATALOG_TIMEOUT_TEXT, NOT_INITIALIZED, type InitOptions, type Terminal } from "./terminal";
import { Listeners, type BridgeTransport, type ConnectionState } from "../transport/types";
import type { AccountState, Bar, BridgeCommand, BridgeUiEvent, PendingOrderItem, PositionItem, RiskStatus } from "../contract/types";
import type { KeyValueStore } from "../contract/storage";
import { ackText } from "../contract/register";
import { eaLines } from "../contract/eaLines.fixture";

class FakeTransport implements BridgeTransport {
  readonly kind = "desktop" as const;
  sent: BridgeCommand[] = [];
  invoked: string[] = [];
  refuse: ((c: BridgeCommand) => string | null) | null = null;
  private events = new Listeners<BridgeUiEvent>();
  private states = new Listeners<ConnectionState>();
  async connect() {
    this.states.emit("connecting");
    this.states.emit("connected");
  }
  async disconnect() {
    this.states.emit("disconnected");
  }
  async send(c: BridgeCommand) {
    this.sent.push(c);
    const text = this.refuse?.(c);
    if (text) throw new Error(text);
  }
  subscribe(fn: (e: BridgeUiEvent) => void) {
    return this.events.add(fn);
  }
  onConnectionState(fn: (s: ConnectionState) => void) {
    fn("disconnected");
    return this.states.add(fn);
  }
  async invoke<T>(cmd: string): Promise<T> {
    this.invoked.push(cmd);
    if (cmd === "get_risk_rules" || cmd === "get_discipline_rules") return { accountLogin: null, rules: {}, pendingRules: null } as T;
    return null as T;
  }
  emit(e: BridgeUiEvent) {
    this.events.emit(e);
  }
  types() {
    return this.sent.map((c) => c.type);
  }
}

function memoryStore(): KeyValueStore {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
}

const bars = (...times: number[]): Bar[] => times.map((t) => ({ time: t, open: 1, high: 1, low: 1, close: 1, volume: 1 }));
const pos = (ticket: number, volume: number): PositionItem => ({
  ticket,
  symbol: "EURUSD",
  side: "BUY",
  volume,
  openPrice: 1,
  sl: 0,
  tp: 0,
  profit: 0,
  swap: 0,
  openTime: 0,
});

async function started(opts: InitOptions = { chart: true, catalog: true }) {
  const store = createTerminalStore({ storage: memoryStore() });
  const t = new FakeTransport();
  await store.getState().initialize(t, opts);
  return { store, t, s: () => store.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-04T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("window start", () => {
  it.each([
    ["main or chart", { chart: true, catalog: true }, ["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]],
    ["order ticket", { chart: true, catalog: false }, ["SUBSCRIBE_SYMBOL", "GET_RATES"]],
    ["tool panel", { chart: false, catalog: false, panel: true }, ["GET_HISTORY"]],
  ])("%s", async (_n, opts, want) => {
    const { t, s } = await started(opts);
    expect(t.types()).toEqual(want);
    expect(t.invoked.sort()).toEqual(["cloud_status", "get_discipline_rules", "get_risk_rules"]);
    expect(s().connectionState).toBe("connected");
  });

  it("asks for the active instrument's 1500 bars with a rates_ id", async () => {
    const { t } = await started();
    expect(t.sent[1]).toEqual({ type: "GET_RATES", requestId: `rates_${Date.now()}`, symbol: "XAUUSD", timeframe: "M15", count: 1500 });
  });

  it("history covers the last 30 days", async () => {
    const { t } = await started({ chart: false, catalog: false, panel: true });
    expect(t.sent[0]).toMatchObject({ fromTimestamp: Math.floor(Date.now() / 1000) - 2_592_000, toTimestamp: 0 });
  });

  it("refreshes the rules every minute", async () => {
    const { t } = await started();
    t.invoked = [];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.invoked.sort()).toEqual(["get_discipline_rules", "get_risk_rules"]);
  });
});

describe("acknowledgements", () => {
  it("takes only the acknowledgements of its own requests", async () => {
    const { s, t } = await started();
    await s().sendCommand({ type: "ORDER_SEND", requestId: "ord_1" });
    t.emit({ type: "EXECUTION_ACK", requestId: "ord_other_window", success: true, retcode: 10009, orderTicket: 1, dealTicket: 1, errorMessage: null });
    expect(s().lastAck).toBeNull();
    t.emit({ type: "EXECUTION_ACK", requestId: "ord_1", success: true, retcode: 10009, orderTicket: 5, dealTicket: 6, errorMessage: null });
    expect(s().lastAck?.orderTicket).toBe(5);
  });

  it("forgets the ids pushed out by 200 newer requests", async () => {
    const { s, t } = await started();
    await s().sendCommand({ type: "ORDER_SEND", requestId: "ord_first" });
    for (let i = 0; i < 200; i++) await s().sendCommand({ type: "CANCEL_ORDER", requestId: `cancel_${i}` });
    t.emit({ type: "EXECUTION_ACK", requestId: "ord_first", success: true, retcode: 1, orderTicket: 1, dealTicket: null, errorMessage: null });
    expect(s().lastAck).toBeNull();
  });

  it("a refused send with a request id becomes a rejected acknowledgement", async () => {
    const { s, t } = await started();
    t.refuse = () => "Daily loss limit reached";
    await expect(s().sendCommand({ type: "ORDER_SEND", requestId: "ord_7" })).resolves.toBeUndefined();
    expect(s().lastAck).toEqual({
      type: "EXECUTION_ACK",
      requestId: "ord_7",
      success: false,
      retcode: -1,
      orderTicket: null,
      dealTicket: null,
      errorMessage: "Daily loss limit reached",
    });
  });

  it("a refused send without a request id reaches the caller", async () => {
    const { s, t } = await started();
    t.refuse = () => "MT5 ZeziziVE is not connected";
    await expect(s().sendCommand({ type: "DELETE_ALERT", id: "a1" })).rejects.toThrow("MT5 ZeziziVE is not connected");
  });

  it("a routed command never reaches the bridge; its refusal or success becomes the acknowledgement", async () => {
    const { s, t } = await started();
    setCommandRoute((c) => (c.type === "ORDER_SEND" ? Promise.resolve(c.volume === 0 ? "Volume must be between 0.01 and 100 lots, in steps of 0.01." : null) : null));
    try {
      await s().sendCommand({ type: "ORDER_SEND", requestId: "ord_1", volume: 0 });
      expect(s().lastAck).toMatchObject({ requestId: "ord_1", success: false, retcode: -1, errorMessage: "Volume must be between 0.01 and 100 lots, in steps of 0.01." });
      await s().sendCommand({ type: "ORDER_SEND", requestId: "ord_2", volume: 1 });
      expect(s().lastAck).toMatchObject({ requestId: "ord_2", success: true });
      await s().sendCommand({ type: "GET_HISTORY", requestId: "hist_1" });
      expect(t.types().filter((x) => x === "ORDER_SEND")).toEqual([]);
      expect(t.types()).toContain("GET_HISTORY");
    } finally {
      setCommandRoute(null);
    }
  });

  it("fails before initialisation", async () => {
    const store = createTerminalStore({ storage: memoryStore() });
    await expect(store.getState().sendCommand({ type: "GET_ALERTS" })).rejects.toThrow(NOT_INITIALIZED);
  });
});

describe("history refresh", () => {
  it("a burst of closing positions sends one request 750 ms after the last", async () => {
    const { t } = await started();
    t.emit({ type: "POSITIONS", items: [pos(1, 1), pos(2, 1), pos(3, 1)] });
    t.sent = [];
    t.emit({ type: "POSITIONS", items: [pos(2, 1), pos(3, 1)] });
    await vi.advanceTimersByTimeAsync(500);
    t.emit({ type: "POSITIONS", items: [pos(2, 0.5), pos(3, 1)] });
    await vi.advanceTimersByTimeAsync(749);
    expect(t.types()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.types()).toEqual(["GET_HISTORY"]);
  });

  it("new or grown positions and tiny volume noise trigger nothing", async () => {
    const { t } = await started();
    t.emit({ type: "POSITIONS", items: [pos(1, 1)] });
    t.emit({ type: "POSITIONS", items: [pos(1, 1 - 1e-10), pos(2, 1)] });
    t.emit({ type: "POSITIONS", items: [pos(1, 2), pos(2, 1)] });
    t.sent = [];
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.types()).toEqual([]);
  });

  it("sorts closed deals newest first", async () => {
    const { s, t } = await started();
    const deal = (dealTicket: number, closeTime: number) => ({ dealTicket, closeTime }) as never;
    t.emit({ type: "HISTORY", requestId: "hist_1", items: [deal(1, 10), deal(2, 30), deal(3, 20)] });
    expect(s().tradeHistory.map((d) => d.dealTicket)).toEqual([2, 3, 1]);
  });
});

describe("rates and older bars", () => {
  it("merges RATES of loaded or active series only", async () => {
    const { s, t } = await started();
    t.emit({ type: "RATES", requestId: "rates_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(100, 200) });
    t.emit({ type: "RATES", requestId: "rates_2", symbol: "EURUSD", timeframe: "H1", bars: bars(100) });
    expect(Object.keys(s().barsByKey)).toEqual(["XAUUSD:M15"]);
    expect(s().answeredByKey["XAUUSD:M15"]).toBe(true);
  });

  it("background loader replies go to the loader only", async () => {
    const { store, s, t } = await started();
    const got: string[] = [];
    store.getState().onBackgroundRates((e) => got.push(e.requestId));
    t.emit({ type: "RATES", requestId: "bg_rates_x_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(100) });
    expect(got).toEqual(["bg_rates_x_1"]);
    expect(s().barsByKey).toEqual({});
  });

  it("asks once for older bars, and a page that adds nothing ends the series", async () => {
    const { s, t } = await started();
    t.emit({ type: "RATES", requestId: "rates_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(1000, 2000) });
    t.sent = [];
    s().loadOlderBars();
    s().loadOlderBars();
    expect(t.sent).toEqual([{ type: "GET_RATES", requestId: `rates_older_${Date.now()}`, symbol: "XAUUSD", timeframe: "M15", count: 3000, before: 1000 }]);
    expect(s().historyByKey["XAUUSD:M15"]).toBe("loading");
    t.emit({ type: "RATES", requestId: "rates_older_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(1000), before: 1000 });
    expect(s().historyByKey["XAUUSD:M15"]).toBe("end");
    s().loadOlderBars();
    expect(t.sent.length).toBe(1);
  });

  it("a failed older-bars send clears the mark", async () => {
    const { s, t } = await started();
    t.emit({ type: "RATES", requestId: "rates_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(1000) });
    t.refuse = () => "not connected";
    s().loadOlderBars();
    await vi.advanceTimersByTimeAsync(0);
    expect(s().historyByKey["XAUUSD:M15"]).toBeUndefined();
  });

  it.each([
    ["0.4.9", ["GET_SYMBOLS"], "end"],
    ["0.2.0", [], "end"],
    [null, ["GET_SYMBOLS", "GET_RATES"], "loading"],
  ])("Expert Advisor %s: asks %o, older bars %s", async (version, want, mark) => {
    const { s, t } = await started();
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: version, accountLogin: null });
    t.emit({ type: "RATES", requestId: "rates_1", symbol: "XAUUSD", timeframe: "M15", bars: bars(1000) });
    t.sent = [];
    s().requestSymbolCatalog();
    s().loadOlderBars();
    expect(t.types()).toEqual(want);
    expect(s().historyByKey["XAUUSD:M15"]).toBe(mark);
    if (version === "0.2.0")
      expect(s().symbolCatalogError).toBe(
        "MT5 is running ZeziziVE 0.2.0, which can't list symbols. Recompile ZeziziVE.mq5 (v0.3.0+) in MetaEditor and re-attach it.",
      );
  });
});

describe("symbol catalogue", () => {
  it("drops batches of an older request and ends on done", async () => {
    const { s, t } = await started();
    const first = t.sent.find((c) => c.type === "GET_SYMBOLS")!.requestId!;
    vi.advanceTimersByTime(5);
    s().requestSymbolCatalog();
    const second = t.sent.filter((c) => c.type === "GET_SYMBOLS")[1].requestId!;
    t.emit({ type: "SYMBOLS", requestId: first, items: [{ name: "OLD", description: "", path: "", visible: false }], done: true });
    expect(s().symbolCatalogLoading).toBe(true);
    t.emit({ type: "SYMBOLS", requestId: second, items: [{ name: "EURUSD", description: "", path: "", visible: true }], done: false });
    t.emit({ type: "SYMBOLS", requestId: second, items: [{ name: "EURUSD", description: "dup", path: "", visible: false }], done: true });
    expect(s().symbolCatalog.map((i) => [i.name, i.description])).toEqual([["EURUSD", ""]]);
    expect(s().symbolCatalogLoading).toBe(false);
    expect(s().symbolCatalogAt).toBe(Date.now());
  });

  it("gives up after 15 seconds", async () => {
    const { s } = await started();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(s().symbolCatalogError).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(s().symbolCatalogError).toBe(CATALOG_TIMEOUT_TEXT);
    expect(s().symbolCatalogLoading).toBe(false);
  });

  it.each([
    ["with an account", 5551],
    ["before an account", null],
  ])("an Expert Advisor too old to list symbols, reported %s, keeps its notice over the answer or time-out of an earlier request", async (_when, login) => {
    const { s, t } = await started();
    const first = t.sent.find((c) => c.type === "GET_SYMBOLS")!.requestId!;
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.2.0", accountLogin: login });
    const notice = { symbolCatalogError: catalogTooOldText("0.2.0"), symbolCatalogLoading: false, symbolCatalog: [] };
    expect(s()).toMatchObject(notice);
    t.emit({ type: "SYMBOLS", requestId: first, items: [{ name: "EURUSD", description: "", path: "", visible: true }], done: true });
    expect(s()).toMatchObject(notice);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s()).toMatchObject(notice);
    expect(t.types().filter((x) => x === "GET_SYMBOLS")).toHaveLength(1);
  });
});

describe("bridge status, account and symbol changes", () => {
  it("a newly connected account reloads the chart, the catalogue and the history", async () => {
    const { t } = await started();
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: null });
    t.sent = [];
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 77 });
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 77 });
    expect(t.types()).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]);
    await vi.advanceTimersByTimeAsync(750);
    expect(t.types()).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS", "GET_HISTORY"]);
  });

  it("derives the broker offset from the account state", async () => {
    const { s, t } = await started();
    const account = (serverTime: number) =>
      ({ type: "ACCOUNT_STATE", login: 1, serverTime, balance: 0, equity: 0, margin: 0, freeMargin: 0, risk: {} }) as BridgeUiEvent;
    const now = Date.now() / 1000;
    t.emit(account(now + 3 * 3600 + 7 * 60));
    expect(s().brokerOffsetSec).toBe(10_800);
    t.emit(account(now + 15 * 3600));
    expect(s().brokerOffsetSec).toBe(10_800);
    expect(s().account?.serverTime).toBe(now + 15 * 3600);
  });

  it("setInstrument does nothing when neither differs; setSymbol records the recent symbols", async () => {
    const { s, t } = await started();
    t.sent = [];
    s().setInstrument("XAUUSD", "M15");
    expect(t.sent).toEqual([]);
    s().setSymbol("EURUSD");
    s().setSymbol("GBPUSD");
    s().setSymbol("EURUSD");
    expect(s().recentSymbols).toEqual(["EURUSD", "GBPUSD"]);
    expect(t.types()).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "SUBSCRIBE_SYMBOL", "GET_RATES", "SUBSCRIBE_SYMBOL", "GET_RATES"]);
  });

  it("counts calendar updates and hands cloud-live notices on, the last up/down at once", async () => {
    const { s, t } = await started();
    t.emit({ type: "CALENDAR_UPDATED" });
    t.emit({ type: "CALENDAR_UPDATED" });
    expect(s().calendarVersion).toBe(2);
    t.emit({ type: "CLOUD_LIVE", event: "up" });
    const got: object[] = [];
    s().onCloudLive((e) => got.push(e));
    t.emit({ type: "CLOUD_LIVE", event: "mentor", mentorId: "m1" });
    expect(got).toEqual([{ event: "up" }, { event: "mentor", mentorId: "m1" }]);
  });
});

describe("the Expert Advisor's own lines", () => {
  it("takes its positions and the acknowledgement of its own order as they are", async () => {
    const { s, t } = await started();
    const [positions] = eaLines("POSITIONS") as BridgeUiEvent[];
    t.emit(positions);
    expect(s().positions).toEqual((positions as { items: PositionItem[] }).items);
    expect(s().positions[0]).toMatchObject({ side: "BUY", symbol: "EURUSD" });
    const [ack] = eaLines("EXECUTION_ACK") as BridgeUiEvent[];
    await s().sendCommand({ type: "ORDER_SEND", requestId: "ord_1" });
    t.emit(ack);
    expect(ackText(s().lastAck!)).toBe("Executed #100000 (retcode 10009)");
  });
});

describe("repeated snapshots", () => {
  const account = (over: Partial<AccountState> = {}, risk: Partial<RiskStatus> = {}): BridgeUiEvent => ({
    type: "ACCOUNT_STATE",
    login: 7,
    serverTime: 1_772_618_400,
    balance: 1000,
    equity: 1000,
    margin: 0,
    freeMargin: 1000,
    ...over,
    risk: { isLocked: false, permanentLock: false, lockReason: null, dailyLossUsed: 0, dailyLossLimit: 50, lossStreak: 0, ...risk },
  });
  const order = (ticket: number, sl: number): PendingOrderItem => ({ ticket, symbol: "EURUSD", action: "LIMIT", side: "BUY", volume: 1, price: 1, sl, tp: 0, setupTime: 0 });
  const p = (ticket: number, profit = 0) => ({ ...pos(ticket, 1), profit });

  // Each case: the first snapshot, the second, whether the second changes the
  // stored value, and (when it does) which rows of the first must be kept.
  const cases: [string, BridgeUiEvent, BridgeUiEvent, boolean, number[]][] = [
    ["account, the same but for the server time", account(), account({ serverTime: 1_772_618_401 }), false, []],
    ["account, equity moved", account(), account({ equity: 990 }), true, []],
    ["account, locked", account(), account({}, { isLocked: true, lockReason: "Daily loss" }), true, []],
    ["account, a pause appears", account(), account({}, { pausedUntil: 1_772_620_000 }), true, []],
    ["positions, the same", { type: "POSITIONS", items: [p(1), p(2)] }, { type: "POSITIONS", items: [p(1), p(2)] }, false, []],
    ["positions, one profit moved", { type: "POSITIONS", items: [p(1), p(2)] }, { type: "POSITIONS", items: [p(1), p(2, 5)] }, true, [0]],
    ["positions, reordered", { type: "POSITIONS", items: [p(1), p(2)] }, { type: "POSITIONS", items: [p(2), p(1)] }, true, [0, 1]],
    ["positions, a new one", { type: "POSITIONS", items: [p(1)] }, { type: "POSITIONS", items: [p(1), p(2)] }, true, [0]],
    ["positions, one removed", { type: "POSITIONS", items: [p(1), p(2)] }, { type: "POSITIONS", items: [p(2)] }, true, [1]],
    ["positions, none twice", { type: "POSITIONS", items: [] }, { type: "POSITIONS", items: [] }, false, []],
    ["orders, the same", { type: "PENDING_ORDERS", items: [order(1, 0.9)] }, { type: "PENDING_ORDERS", items: [order(1, 0.9)] }, false, []],
    ["orders, a stop moved", { type: "PENDING_ORDERS", items: [order(1, 0.9), order(2, 0.9)] }, { type: "PENDING_ORDERS", items: [order(1, 0.9), order(2, 0.8)] }, true, [0]],
  ];

  const stored = (s: Terminal, e: BridgeUiEvent): unknown =>
    e.type === "ACCOUNT_STATE" ? s.account : e.type === "POSITIONS" ? s.positions : s.pendingOrders;

  it.each(cases)("%s", async (_name, first, second, changes, keptRows) => {
    const { store, s, t } = await started();
    t.emit(structuredClone(first));
    const before = stored(s(), first);
    let notified = 0;
    const stop = store.subscribe(() => notified++);
    t.emit(structuredClone(second));
    stop();
    const after = stored(s(), second);
    if (!changes) {
      expect(after).toBe(before);
      expect(notified).toBe(0);
      return;
    }
    expect(after).not.toBe(before);
    expect(after).toEqual(second.type === "ACCOUNT_STATE" ? second : (second as { items: unknown[] }).items);
    if (first.type === "ACCOUNT_STATE") {
      const risk = (a: unknown) => (a as AccountState).risk;
      if (JSON.stringify(risk(first)) === JSON.stringify(risk(second))) expect(risk(after)).toBe(risk(before));
      return;
    }
    const rows = after as object[];
    for (const i of keptRows) expect(rows).toContain((before as object[])[i]);
    expect(rows.filter((r) => (before as object[]).includes(r)).length).toBe(keptRows.length);
  });

  it("a repeated bridge status keeps the stored object", async () => {
    const { s, t } = await started();
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "2.0", accountLogin: 7 });
    const status = s().bridgeStatus;
    t.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "2.0", accountLogin: 7 });
    expect(s().bridgeStatus).toBe(status);
  });
});
