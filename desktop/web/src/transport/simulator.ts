import type { Bar, BridgeCommand, BridgeUiEvent, ClosedDealItem, SymbolListItem, Timeframe } from "../contract/types";
import { TIMEFRAME_SECONDS } from "../contract/types";
import { barStart } from "../contract/candles";
import { DISCIPLINE_DEFAULTS, RISK_FORM_DEFAULTS } from "../contract/rules";
import { Listeners, type BridgeTransport, type ConnectionState } from "./types";

// The page outside the desktop shell runs on this small in-page terminal: a
// fixed list of instruments with a random-walk price, a simulated account and
// the commands a screen needs, so the front end can be worked on in a plain
// browser.

interface Instrument {
  name: string;
  description: string;
  path: string;
  price: number;
  digits: number;
}

const INSTRUMENTS: Instrument[] = [
  { name: "XAUUSD", description: "Gold vs US Dollar", path: "Metals\\XAUUSD", price: 2650, digits: 2 },
  { name: "EURUSD", description: "Euro vs US Dollar", path: "Forex\\Majors\\EURUSD", price: 1.085, digits: 5 },
  { name: "GBPUSD", description: "Pound Sterling vs US Dollar", path: "Forex\\Majors\\GBPUSD", price: 1.27, digits: 5 },
  { name: "USDJPY", description: "US Dollar vs Yen", path: "Forex\\Majors\\USDJPY", price: 151.2, digits: 3 },
  { name: "BTCUSD", description: "Bitcoin vs US Dollar", path: "Crypto\\BTCUSD", price: 67000, digits: 2 },
  { name: "US500", description: "US 500 Index", path: "Indices\\US500", price: 5200, digits: 1 },
  { name: "USOIL", description: "Crude Oil WTI", path: "Energies\\USOIL", price: 78, digits: 2 },
];

export const SIMULATOR_EA_VERSION = "0.8.0-sim";

export class SimulatorTransport implements BridgeTransport {
  readonly kind = "mock" as const;
  private state: ConnectionState = "disconnected";
  private readonly events = new Listeners<BridgeUiEvent>();
  private readonly states = new Listeners<ConnectionState>();
  private readonly subscribed = new Set<string>();
  private readonly prices = new Map(INSTRUMENTS.map((i) => [i.name, i.price]));
  private timer: ReturnType<typeof setInterval> | undefined;
  private risk = { rules: { ...RISK_FORM_DEFAULTS }, pendingRules: null as null | typeof RISK_FORM_DEFAULTS };
  private discipline = { rules: { ...DISCIPLINE_DEFAULTS }, pendingRules: null as null | typeof DISCIPLINE_DEFAULTS };
  private readonly login = 1000001;
  private seed = 7;

  private rand() {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed / 2147483647;
  }

  private emit(e: BridgeUiEvent) {
    queueMicrotask(() => this.events.emit(e));
  }

  async connect() {
    if (this.state !== "disconnected") return;
    this.state = "connecting";
    this.states.emit("connecting");
    this.state = "connected";
    this.states.emit("connected");
    this.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: SIMULATOR_EA_VERSION, accountLogin: this.login });
    this.timer = setInterval(() => this.pulse(), 500);
  }

  async disconnect() {
    if (this.timer) clearInterval(this.timer);
    this.timer = undefined;
    this.state = "disconnected";
    this.states.emit("disconnected");
  }

  subscribe(listener: (event: BridgeUiEvent) => void) {
    return this.events.add(listener);
  }

  onConnectionState(listener: (state: ConnectionState) => void) {
    listener(this.state);
    return this.states.add(listener);
  }

  private pulse() {
    const now = Date.now();
    for (const name of this.subscribed) {
      const p = this.prices.get(name)!;
      const next = p * (1 + (this.rand() - 0.5) * 0.0008);
      this.prices.set(name, next);
      const inst = INSTRUMENTS.find((i) => i.name === name)!;
      const spread = Math.pow(10, -inst.digits) * 12;
      this.events.emit({ type: "TICK", symbol: name, bid: next, ask: next + spread, spread: 12, ts: now });
    }
    this.events.emit({
      type: "ACCOUNT_STATE",
      login: this.login,
      serverTime: Math.floor(now / 1000),
      balance: 10000,
      equity: 10000,
      margin: 0,
      freeMargin: 10000,
      risk: { isLocked: false, permanentLock: false, lockReason: null, dailyLossUsed: 0, dailyLossLimit: this.risk.rules.dailyLossLimitUsd, lossStreak: 0 },
    });
  }

  private bars(symbol: string, tf: Timeframe, count: number, before?: number): Bar[] {
    const inst = INSTRUMENTS.find((i) => i.name === symbol);
    if (!inst) return [];
    const dur = TIMEFRAME_SECONDS[tf];
    const end = before !== undefined ? before - dur : barStart(Date.now() / 1000, tf);
    const out: Bar[] = [];
    let price = this.prices.get(symbol) ?? inst.price;
    for (let i = 0; i < count; i++) {
      const t = end - i * dur;
      const close = price;
      const open = close * (1 + (this.rand() - 0.5) * 0.004);
      const high = Math.max(open, close) * (1 + this.rand() * 0.002);
      const low = Math.min(open, close) * (1 - this.rand() * 0.002);
      out.push({ time: t, open, high, low, close, volume: Math.round(50 + this.rand() * 500) });
      price = open;
    }
    return out.reverse();
  }

  async send(command: BridgeCommand): Promise<void> {
    if (this.state !== "connected") throw new Error("MT5 ZeziziVE is not connected");
    const c = command as Record<string, any>;
    switch (command.type) {
      case "SUBSCRIBE_SYMBOL": {
        const inst = INSTRUMENTS.find((i) => i.name === c.symbol);
        if (!inst) return;
        this.subscribed.add(c.symbol);
        this.emit({
          type: "SYMBOL_INFO",
          symbol: inst.name,
          digits: inst.digits,
          point: Math.pow(10, -inst.digits),
          tickSize: Math.pow(10, -inst.digits),
          tickValue: 1,
          contractSize: 100000,
          volumeMin: 0.01,
          volumeMax: 100,
          volumeStep: 0.01,
          tradeMode: "FULL",
          sessionOpen: true,
        });
        return;
      }
      case "GET_RATES":
        this.emit({
          type: "RATES",
          requestId: c.requestId,
          symbol: c.symbol,
          timeframe: c.timeframe,
          bars: this.bars(c.symbol, c.timeframe, Math.min(c.count ?? 1500, 5000), c.before),
          ...(c.before !== undefined ? { before: c.before } : {}),
        });
        return;
      case "GET_SYMBOLS": {
        const items: SymbolListItem[] = INSTRUMENTS.map((i) => ({ name: i.name, description: i.description, path: i.path, visible: true }));
        this.emit({ type: "SYMBOLS", requestId: c.requestId, items, done: true });
        return;
      }
      case "GET_HISTORY": {
        const items: ClosedDealItem[] = [];
        this.emit({ type: "HISTORY", requestId: c.requestId, items });
        return;
      }
      default:
        if (typeof c.requestId === "string") {
          this.emit({ type: "EXECUTION_ACK", requestId: c.requestId, success: true, retcode: 10009, orderTicket: Math.floor(this.rand() * 1e6), dealTicket: null, errorMessage: null });
        }
    }
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const reply = (v: unknown) => v as T;
    switch (cmd) {
      case "get_risk_rules":
        return reply({ accountLogin: this.login, ...this.risk });
      case "get_discipline_rules":
        return reply({ accountLogin: this.login, ...this.discipline });
      case "update_risk_rules":
        this.risk = { rules: { ...(args.rules as typeof RISK_FORM_DEFAULTS) }, pendingRules: null };
        return reply({ accountLogin: this.login, ...this.risk });
      case "update_discipline_rules":
        this.discipline = { rules: { ...(args.rules as typeof DISCIPLINE_DEFAULTS) }, pendingRules: null };
        return reply({ accountLogin: this.login, ...this.discipline });
      case "cloud_status":
        return reply({ connected: false, email: null, apiUrl: null, lastSyncAt: null, syncedTrades: 0, lastError: null });
      case "reset_max_drawdown_lock":
        return reply(null);
      default:
        throw new Error(`${cmd} is not available in the simulator`);
    }
  }
}
