import { createStore, type StoreApi } from "zustand/vanilla";
import type {
  AccountState,
  Bar,
  BridgeCommand,
  BridgeStatus,
  BridgeUiEvent,
  ClosedDealItem,
  CloudStatus,
  DisciplineRules,
  ExecutionAck,
  PendingOrderItem,
  PositionItem,
  RiskRules,
  RulesReply,
  SymbolInfo,
  SymbolListItem,
  Timeframe,
} from "../contract/types";
import { SentRegister, rejectedAck, requestId } from "../contract/register";
import { nextBrokerOffset } from "../contract/broker";
import { mergeRates, olderBarsDecision, seriesKey, type HistoryMark } from "../contract/rates";
import { MIN_EA_OLDER_BARS, MIN_EA_SYMBOLS, versionBelow } from "../contract/version";
import { CatalogCollector } from "../contract/symbols";
import { debounce } from "../contract/debounce";
import { pushRecent, readRecentSymbols, writeJson, RECENT_SYMBOLS_KEY, defaultStorage, type KeyValueStore } from "../contract/storage";
import { loadChartSettings, saveChartSettings, type ChartSettings } from "../contract/settings";
import { readRulesReply } from "../contract/rules";
import { errorText } from "../shell";
import type { BridgeTransport, ConnectionState } from "../transport/types";
import { TickHub } from "./ticks";
import { keepUnchanged } from "./keep";

/** Takes a command away from the bridge (backtest mode): the refusal text, or null once done. */
export type CommandRoute = (command: BridgeCommand) => Promise<string | null> | null;
let commandRoute: CommandRoute | null = null;

/** Sets (or, with null, clears) where this window's trading commands go instead of the bridge. */
export function setCommandRoute(route: CommandRoute | null): void {
  commandRoute = route;
}

export const HISTORY_DEBOUNCE_MS = 750;
export const CATALOG_TIMEOUT_MS = 15_000;
export const RULES_REFRESH_MS = 60_000;
export const HISTORY_WINDOW_SEC = 2_592_000;
export const NOT_INITIALIZED = "Terminal transport is not initialized";
export const CATALOG_TIMEOUT_TEXT =
  "MT5 did not send the symbol list. Check the MT5 Experts tab for ZeziziVE errors, then reopen this list to retry.";

export function catalogTooOldText(version: string): string {
  return `MT5 is running ZeziziVE ${version}, which can't list symbols. Recompile ZeziziVE.mq5 (v${MIN_EA_SYMBOLS}+) in MetaEditor and re-attach it.`;
}

export interface TerminalState {
  transport: BridgeTransport | null;
  connectionState: ConnectionState;
  bridgeStatus: BridgeStatus;
  cloudStatus: CloudStatus | null;
  riskRules: RulesReply<RiskRules> | null;
  disciplineRules: RulesReply<DisciplineRules> | null;
  activeSymbol: string;
  timeframe: Timeframe;
  chartSettings: ChartSettings;
  brokerOffsetSec: number;
  account: AccountState | null;
  positions: PositionItem[];
  pendingOrders: PendingOrderItem[];
  tradeHistory: ClosedDealItem[];
  symbolInfos: Record<string, SymbolInfo>;
  barsByKey: Record<string, Bar[]>;
  historyByKey: Record<string, HistoryMark>;
  /** Keys whose fresh load the terminal answered, with or without bars. */
  answeredByKey: Record<string, boolean>;
  lastAck: ExecutionAck | null;
  calendarVersion: number;
  symbolCatalog: SymbolListItem[];
  symbolCatalogLoading: boolean;
  symbolCatalogError: string | null;
  symbolCatalogAt: number | null;
  recentSymbols: string[];
}

export interface InitOptions {
  /** Subscribes and loads the active instrument (all but panel windows). */
  chart: boolean;
  /** Asks for the symbol catalogue (all but the ticket window). */
  catalog: boolean;
  /** Panel windows ask for the trade history at start and nothing else. */
  panel?: boolean;
}

export interface TerminalActions {
  initialize(transport: BridgeTransport, opts: InitOptions): Promise<void>;
  shutdown(): Promise<void>;
  setSymbol(symbol: string): void;
  setTimeframe(tf: Timeframe): void;
  setInstrument(symbol: string, tf: Timeframe): void;
  loadOlderBars(): void;
  requestSymbolCatalog(): void;
  requestTradeHistory(): void;
  scheduleHistoryRefresh(): void;
  sendCommand(command: BridgeCommand): Promise<void>;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  refreshCloudStatus(): Promise<void>;
  refreshRiskRules(): Promise<void>;
  refreshDisciplineRules(): Promise<void>;
  setRiskRules(reply: RulesReply<RiskRules>): void;
  setDisciplineRules(reply: RulesReply<DisciplineRules>): void;
  updateChartSettings(next: ChartSettings): void;
  reloadChartSettings(): void;
  /** Keeps the live candle in the stored series without a store notification (ticks bypass the store). */
  applyLiveBar(key: string, bar: Bar, opened: boolean): void;
  onCloudLive(fn: (e: { event: string; mentorId?: string }) => void): () => void;
  /** The background loader's RATES go to it and nowhere else. */
  onBackgroundRates(fn: (e: Extract<BridgeUiEvent, { type: "RATES" }>) => void): () => void;
}

export type Terminal = TerminalState & TerminalActions;

export interface TerminalDeps {
  storage?: KeyValueStore;
  ticks?: TickHub;
}

export function createTerminalStore(deps: TerminalDeps = {}): StoreApi<Terminal> & { ticks: TickHub } {
  const storage = deps.storage ?? defaultStorage();
  const ticks = deps.ticks ?? new TickHub();
  const register = new SentRegister(200);
  const catalog = new CatalogCollector();
  const cloudLive = new Set<(e: { event: string; mentorId?: string }) => void>();
  const bgRates = new Set<(e: Extract<BridgeUiEvent, { type: "RATES" }>) => void>();
  let opts: InitOptions = { chart: true, catalog: true };
  let catalogTimer: ReturnType<typeof setTimeout> | undefined;
  let rulesTimer: ReturnType<typeof setInterval> | undefined;
  let unsubscribes: (() => void)[] = [];
  let lastCloudLive: string | null = null;

  const store = createStore<Terminal>()((set, get) => {
    const silentSend = (command: BridgeCommand) => {
      const t = get().transport;
      if (!t) return;
      if (typeof command.requestId === "string") register.add(command.requestId);
      t.send(command).catch(() => {});
    };

    const subscribeActive = () => {
      const { activeSymbol, timeframe } = get();
      silentSend({ type: "SUBSCRIBE_SYMBOL", symbol: activeSymbol });
      silentSend({ type: "GET_RATES", requestId: requestId("rates_"), symbol: activeSymbol, timeframe, count: 1500 });
    };

    const historyRefresh = debounce(() => get().requestTradeHistory(), HISTORY_DEBOUNCE_MS);

    const onEvent = (e: BridgeUiEvent) => {
      switch (e.type) {
        case "TICK":
          ticks.push(e);
          return;
        case "ACCOUNT_STATE": {
          const s = get();
          const offset = nextBrokerOffset(s.brokerOffsetSec, e.serverTime, Date.now());
          // The server time moves with every snapshot but nothing renders it
          // (clocks read the broker offset): like the live candle, it is kept
          // up to date in place, without a store notification.
          const prev = s.account;
          const kept = prev ? keepUnchanged(prev, { ...e, serverTime: prev.serverTime }) : e;
          if (kept === prev && prev) prev.serverTime = e.serverTime;
          const account = kept === prev ? prev : { ...kept, serverTime: e.serverTime };
          if (account === prev && offset === s.brokerOffsetSec) return;
          set({ account, brokerOffsetSec: offset });
          return;
        }
        case "POSITIONS": {
          const before = get().positions;
          const items = keepUnchanged(before, Array.isArray(e.items) ? e.items : []);
          if (items === before) return;
          const now = new Map(items.map((p) => [p.ticket, p]));
          const closedOrShrunk = before.some((p) => {
            const n = now.get(p.ticket);
            return !n || n.volume < p.volume - 1e-9;
          });
          set({ positions: items });
          if (closedOrShrunk) historyRefresh();
          return;
        }
        case "PENDING_ORDERS": {
          const before = get().pendingOrders;
          const items = keepUnchanged(before, Array.isArray(e.items) ? e.items : []);
          if (items !== before) set({ pendingOrders: items });
          return;
        }
        case "HISTORY": {
          const before = get().tradeHistory;
          const items = keepUnchanged(before, (Array.isArray(e.items) ? [...e.items] : []).sort((a, b) => b.closeTime - a.closeTime));
          if (items !== before) set({ tradeHistory: items });
          return;
        }
        case "SYMBOL_INFO":
          set({ symbolInfos: { ...get().symbolInfos, [e.symbol]: e } });
          return;
        case "RATES": {
          if (typeof e.requestId === "string" && e.requestId.startsWith("bg_rates_")) {
            for (const fn of [...bgRates]) fn(e);
            return;
          }
          const s = get();
          const key = seriesKey(e.symbol, e.timeframe);
          const loaded = key in s.barsByKey;
          const active = key === seriesKey(s.activeSymbol, s.timeframe);
          if (!loaded && !active) return;
          const bars = Array.isArray(e.bars) ? e.bars : [];
          const r = mergeRates(s.barsByKey[key] ?? [], s.historyByKey[key], bars, e.before);
          const history = { ...s.historyByKey };
          if (r.mark) history[key] = r.mark;
          else delete history[key];
          set({
            barsByKey: { ...s.barsByKey, [key]: r.bars },
            historyByKey: history,
            answeredByKey: e.before === undefined ? { ...s.answeredByKey, [key]: true } : s.answeredByKey,
          });
          return;
        }
        case "SYMBOLS": {
          const done = catalog.take(e);
          if (done) {
            if (catalogTimer) clearTimeout(catalogTimer);
            catalogTimer = undefined;
            set({ symbolCatalog: done, symbolCatalogLoading: false, symbolCatalogError: null, symbolCatalogAt: Date.now() });
          }
          return;
        }
        case "EXECUTION_ACK":
          if (register.has(e.requestId)) set({ lastAck: e });
          return;
        case "BRIDGE_STATUS": {
          const prev = get().bridgeStatus;
          const next = keepUnchanged<BridgeStatus>(prev, {
            mt5Connected: e.mt5Connected === true,
            eaVersion: e.eaVersion ?? null,
            accountLogin: e.accountLogin ?? null,
          });
          if (next !== prev) set({ bridgeStatus: next });
          const wasUp = prev.mt5Connected && prev.accountLogin !== null;
          const isUp = next.mt5Connected && next.accountLogin !== null;
          if (!wasUp && isUp) {
            if (opts.chart) subscribeActive();
            if (opts.catalog) get().requestSymbolCatalog();
            historyRefresh();
          } else if (catalog.pending !== null && next.mt5Connected && versionBelow(next.eaVersion, MIN_EA_SYMBOLS)) {
            // This Expert Advisor never answers the request still waiting.
            get().requestSymbolCatalog();
          }
          return;
        }
        case "CALENDAR_UPDATED":
          set({ calendarVersion: get().calendarVersion + 1 });
          return;
        case "CLOUD_LIVE": {
          const msg = { event: e.event, ...(e.mentorId !== undefined ? { mentorId: e.mentorId } : {}) };
          if (e.event === "up" || e.event === "down") lastCloudLive = e.event;
          for (const fn of [...cloudLive]) fn(msg);
          return;
        }
        default:
          return;
      }
    };

    const refreshAllRules = () => {
      void get().refreshRiskRules();
      void get().refreshDisciplineRules();
    };

    return {
      transport: null,
      connectionState: "disconnected",
      bridgeStatus: { mt5Connected: false, eaVersion: null, accountLogin: null },
      cloudStatus: null,
      riskRules: null,
      disciplineRules: null,
      activeSymbol: "XAUUSD",
      timeframe: "M15",
      chartSettings: loadChartSettings(storage),
      brokerOffsetSec: 0,
      account: null,
      positions: [],
      pendingOrders: [],
      tradeHistory: [],
      symbolInfos: {},
      barsByKey: {},
      historyByKey: {},
      answeredByKey: {},
      lastAck: null,
      calendarVersion: 0,
      symbolCatalog: [],
      symbolCatalogLoading: false,
      symbolCatalogError: null,
      symbolCatalogAt: null,
      recentSymbols: readRecentSymbols(storage),

      async initialize(transport, o) {
        if (get().transport) return;
        opts = o;
        unsubscribes.push(transport.onConnectionState((s) => set({ connectionState: s })));
        unsubscribes.push(transport.subscribe(onEvent));
        set({ transport });
        void get().refreshCloudStatus();
        refreshAllRules();
        rulesTimer = setInterval(refreshAllRules, RULES_REFRESH_MS);
        if (typeof window !== "undefined") {
          window.addEventListener("focus", refreshAllRules);
          unsubscribes.push(() => window.removeEventListener("focus", refreshAllRules));
        }
        try {
          await transport.connect();
        } catch (err) {
          console.warn("bridge link failed", errorText(err));
          return;
        }
        if (o.panel) {
          get().requestTradeHistory();
          return;
        }
        if (o.chart) subscribeActive();
        if (o.catalog) get().requestSymbolCatalog();
      },

      async shutdown() {
        const t = get().transport;
        for (const u of unsubscribes) u();
        unsubscribes = [];
        if (rulesTimer) clearInterval(rulesTimer);
        if (catalogTimer) clearTimeout(catalogTimer);
        historyRefresh.cancel();
        set({ transport: null });
        await t?.disconnect();
      },

      setSymbol(symbol) {
        const s = symbol.trim();
        if (!s) return;
        const recent = pushRecent(get().recentSymbols, s);
        writeJson(RECENT_SYMBOLS_KEY, recent, storage);
        const changed = s !== get().activeSymbol;
        set({ activeSymbol: s, recentSymbols: recent });
        if (changed) subscribeActive();
      },

      setTimeframe(tf) {
        if (tf === get().timeframe) return;
        set({ timeframe: tf });
        subscribeActive();
      },

      setInstrument(symbol, tf) {
        const s = get();
        if (symbol === s.activeSymbol && tf === s.timeframe) return;
        if (symbol !== s.activeSymbol) {
          const recent = pushRecent(s.recentSymbols, symbol);
          writeJson(RECENT_SYMBOLS_KEY, recent, storage);
          set({ recentSymbols: recent });
        }
        set({ activeSymbol: symbol, timeframe: tf });
        subscribeActive();
      },

      loadOlderBars() {
        const s = get();
        const key = seriesKey(s.activeSymbol, s.timeframe);
        const d = olderBarsDecision({
          linked: s.transport !== null,
          bars: s.barsByKey[key] ?? [],
          mark: s.historyByKey[key],
          eaVersionBelowMin: versionBelow(s.bridgeStatus.eaVersion, MIN_EA_OLDER_BARS),
        });
        if (d.kind === "none") return;
        if (d.kind === "end") {
          set({ historyByKey: { ...s.historyByKey, [key]: "end" } });
          return;
        }
        set({ historyByKey: { ...s.historyByKey, [key]: "loading" } });
        const id = requestId("rates_older_");
        register.add(id);
        s.transport!.send({ type: "GET_RATES", requestId: id, symbol: s.activeSymbol, timeframe: s.timeframe, count: 3000, before: d.before }).catch(() => {
          const h = { ...get().historyByKey };
          if (h[key] === "loading") delete h[key];
          set({ historyByKey: h });
        });
      },

      requestSymbolCatalog() {
        const s = get();
        const v = s.bridgeStatus.eaVersion;
        if (s.bridgeStatus.mt5Connected && versionBelow(v, MIN_EA_SYMBOLS)) {
          // A request sent before the version was known must not answer or
          // time out over this notice later.
          catalog.cancel();
          if (catalogTimer) clearTimeout(catalogTimer);
          catalogTimer = undefined;
          set({ symbolCatalogError: catalogTooOldText(v!), symbolCatalogLoading: false });
          return;
        }
        const t = s.transport;
        if (!t) return;
        const id = requestId("symbols_");
        catalog.start(id);
        register.add(id);
        set({ symbolCatalogLoading: true, symbolCatalogError: null });
        if (catalogTimer) clearTimeout(catalogTimer);
        catalogTimer = setTimeout(() => {
          if (catalog.pending !== id) return;
          catalog.cancel();
          set({ symbolCatalogLoading: false, symbolCatalogError: CATALOG_TIMEOUT_TEXT });
        }, CATALOG_TIMEOUT_MS);
        t.send({ type: "GET_SYMBOLS", requestId: id }).catch(() => {
          if (catalog.pending !== id) return;
          catalog.cancel();
          if (catalogTimer) clearTimeout(catalogTimer);
          set({ symbolCatalogLoading: false });
        });
      },

      requestTradeHistory() {
        historyRefresh.cancel();
        silentSend({
          type: "GET_HISTORY",
          requestId: requestId("hist_"),
          fromTimestamp: Math.floor(Date.now() / 1000) - HISTORY_WINDOW_SEC,
          toTimestamp: 0,
        });
      },

      scheduleHistoryRefresh() {
        historyRefresh();
      },

      async sendCommand(command) {
        const id = typeof command.requestId === "string" ? command.requestId : null;
        // In backtest mode trading commands go to the simulated account, never to MT5.
        const routed = commandRoute?.(command);
        if (routed) {
          const error = await routed;
          if (id) set({ lastAck: error ? rejectedAck(id, error) : { type: "EXECUTION_ACK", requestId: id, success: true, retcode: 0, orderTicket: null, dealTicket: null, errorMessage: null } });
          else if (error) throw new Error(error);
          return;
        }
        const t = get().transport;
        if (!t) throw new Error(NOT_INITIALIZED);
        if (id) register.add(id);
        try {
          await t.send(command);
        } catch (err) {
          if (id) {
            set({ lastAck: rejectedAck(id, errorText(err)) });
            return;
          }
          throw err instanceof Error ? err : new Error(errorText(err));
        }
      },

      async invoke<T>(cmd: string, args: Record<string, unknown> = {}) {
        const t = get().transport;
        if (!t) throw new Error(NOT_INITIALIZED);
        return t.invoke<T>(cmd, args);
      },

      async refreshCloudStatus() {
        try {
          const v = await get().invoke<CloudStatus>("cloud_status");
          if (v && typeof v === "object") set({ cloudStatus: v });
        } catch {
          // the cloud view stays as it was
        }
      },

      async refreshRiskRules() {
        try {
          const r = readRulesReply<RiskRules>(await get().invoke("get_risk_rules"));
          if (r) set({ riskRules: r });
        } catch {
          // ignored: the next refresh tries again
        }
      },

      async refreshDisciplineRules() {
        try {
          const r = readRulesReply<DisciplineRules>(await get().invoke("get_discipline_rules"));
          if (r) set({ disciplineRules: r });
        } catch {
          // ignored: the next refresh tries again
        }
      },

      setRiskRules(reply) {
        set({ riskRules: reply });
      },
      setDisciplineRules(reply) {
        set({ disciplineRules: reply });
      },

      updateChartSettings(next) {
        saveChartSettings(next, storage);
        set({ chartSettings: next });
      },

      reloadChartSettings() {
        set({ chartSettings: loadChartSettings(storage) });
      },

      applyLiveBar(key, bar, opened) {
        const bars = get().barsByKey[key];
        if (!bars) return;
        if (opened) bars.push(bar);
        else if (bars.length) bars[bars.length - 1] = bar;
      },

      onCloudLive(fn) {
        cloudLive.add(fn);
        if (lastCloudLive) fn({ event: lastCloudLive });
        return () => cloudLive.delete(fn);
      },

      onBackgroundRates(fn) {
        bgRates.add(fn);
        return () => bgRates.delete(fn);
      },
    };
  });
  return Object.assign(store, { ticks });
}
