// The bridge's vocabulary as the page reads and builds it.

export const TIMEFRAMES = ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"] as const;
export type Timeframe = (typeof TIMEFRAMES)[number];
export function isTimeframe(v: unknown): v is Timeframe {
  return typeof v === "string" && (TIMEFRAMES as readonly string[]).includes(v);
}

export type Side = "BUY" | "SELL";
export type TradeMode = "FULL" | "LONG_ONLY" | "SHORT_ONLY" | "CLOSE_ONLY" | "DISABLED";

export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface Tick {
  symbol: string;
  bid: number;
  ask: number;
  spread: number;
  ts?: number;
}

export interface RiskStatus {
  isLocked: boolean;
  permanentLock: boolean;
  lockReason: string | null;
  pausedUntil?: number;
  dailyLossUsed: number;
  dailyLossLimit: number;
  lossStreak: number;
}

export interface AccountState {
  login: number;
  serverTime: number;
  balance: number;
  equity: number;
  margin: number;
  freeMargin: number;
  risk: RiskStatus;
}

export interface PositionItem {
  ticket: number;
  symbol: string;
  side: Side;
  volume: number;
  openPrice: number;
  sl: number;
  tp: number;
  profit: number;
  swap: number;
  openTime: number;
}

export interface PendingOrderItem {
  ticket: number;
  symbol: string;
  action: "MARKET" | "LIMIT" | "STOP";
  side: Side;
  volume: number;
  price: number;
  sl: number;
  tp: number;
  setupTime: number;
}

export interface ClosedDealItem {
  dealTicket: number;
  positionId: number;
  symbol: string;
  side: Side;
  volume: number;
  openPrice: number;
  closePrice: number;
  sl: number;
  initialSl: number;
  tp: number;
  commission: number;
  swap: number;
  netProfit: number;
  balanceAfter: number;
  openTime: number;
  closeTime: number;
}

export interface SymbolInfo {
  symbol: string;
  digits: number;
  point: number;
  tickSize: number;
  tickValue: number;
  contractSize: number;
  volumeMin: number;
  volumeMax: number;
  volumeStep: number;
  tradeMode: TradeMode;
  sessionOpen: boolean;
}

export interface SymbolListItem {
  name: string;
  description: string;
  path: string;
  visible: boolean;
  tradeMode?: TradeMode;
  sessionOpen?: boolean;
}

export interface ExecutionAck {
  type: "EXECUTION_ACK";
  requestId: string;
  success: boolean;
  retcode: number;
  orderTicket: number | null;
  dealTicket: number | null;
  errorMessage: string | null;
}

export interface BridgeStatus {
  mt5Connected: boolean;
  eaVersion: string | null;
  accountLogin: number | null;
}

export type BridgeUiEvent =
  | ({ type: "TICK" } & Tick)
  | ({ type: "ACCOUNT_STATE" } & AccountState)
  | { type: "POSITIONS"; items: PositionItem[] }
  | { type: "PENDING_ORDERS"; items: PendingOrderItem[] }
  | { type: "HISTORY"; requestId?: string; items: ClosedDealItem[] }
  | ({ type: "SYMBOL_INFO" } & SymbolInfo)
  | { type: "RATES"; requestId: string; symbol: string; timeframe: Timeframe; bars: Bar[]; before?: number }
  | { type: "SYMBOLS"; requestId: string; items: SymbolListItem[]; done: boolean }
  | ExecutionAck
  | ({ type: "BRIDGE_STATUS" } & BridgeStatus)
  | { type: "CALENDAR_UPDATED" }
  | { type: "CLOUD_LIVE"; event: string; mentorId?: string }
  | { type: "ALERTS"; accountLogin: number; items: unknown[]; error?: string }
  | { type: "ALERT_FIRED"; eventId: string; [k: string]: unknown };

export type BridgeCommand = { type: string; requestId?: string; [k: string]: unknown };

export interface RiskRules {
  dailyLossLimitUsd: number;
  maxLossLimitUsd: number;
  maxRiskPerTradePct: number;
  autoFlattenOnBreach: boolean;
  newsFilterEnabled: boolean;
  newsBufferMinutes: number;
  requireStopLoss: boolean;
  maxOpenRiskPct: number;
  lossStreakLimit: number;
  lossStreakPauseMinutes: number;
  blockAveragingDown: boolean;
}

export type StopLossMode = "free" | "afterProgress" | "fixed";

export interface DisciplineRules {
  stopLossMode: StopLossMode;
  breakevenAtR: number;
  trailAfterPct: number;
  noWideningStopLoss: boolean;
  lockTakeProfit: boolean;
  confirmManualClose: boolean;
  maxTradesPerDay: number;
}

export interface RulesReply<T> {
  accountLogin: number | null;
  rules: T;
  pendingRules: T | null;
}

export interface CloudStatus {
  connected: boolean;
  email: string | null;
  apiUrl: string | null;
  lastSyncAt: number | null;
  syncedTrades: number;
  lastError: string | null;
}

/** Seconds each timeframe's bars last (months and weeks are floored by calendar, see candles.ts). */
export const TIMEFRAME_SECONDS: Record<Timeframe, number> = {
  M1: 60,
  M5: 300,
  M15: 900,
  M30: 1800,
  H1: 3600,
  H4: 14400,
  D1: 86400,
  W1: 604800,
  MN1: 2592000,
};
