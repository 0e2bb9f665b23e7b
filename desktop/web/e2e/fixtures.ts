// Deterministic answers for the stand-in back end.

export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

const TF_SECONDS: Record<string, number> = { M1: 60, M5: 300, M15: 900, M30: 1800, H1: 3600, H4: 14400, D1: 86400, W1: 604800, MN1: 2592000 };

/** `count` bars of a symbol ending before `before` (or at `end`), a gentle wave around a base price. */
export function makeBars(symbol: string, timeframe: string, count: number, opts: { before?: number; end: number; oldest?: number }): Bar[] {
  const dur = TF_SECONDS[timeframe] ?? 900;
  // Never past the newest bar: a page asked for beyond the present ends at the present, as the terminal's does.
  const newest = Math.floor(opts.end / dur) * dur;
  const last = opts.before !== undefined ? Math.min(Math.ceil(opts.before / dur) * dur - dur, newest) : newest;
  const base = symbol.startsWith("XAU") ? 2650 : symbol.includes("JPY") ? 150 : 1.1;
  const out: Bar[] = [];
  for (let i = count - 1; i >= 0; i--) {
    const time = last - i * dur;
    if (opts.oldest !== undefined && time < opts.oldest) continue;
    const k = time / dur;
    const close = base * (1 + 0.01 * Math.sin(k / 25) + 0.002 * Math.sin(k / 3));
    const open = base * (1 + 0.01 * Math.sin((k - 1) / 25) + 0.002 * Math.sin((k - 1) / 3));
    out.push({ time, open, high: Math.max(open, close) * 1.0005, low: Math.min(open, close) * 0.9995, close, volume: 100 + (k % 50) });
  }
  return out;
}

export const SYMBOLS = [
  { name: "XAUUSD", description: "Gold vs US Dollar", path: "Metals\\XAUUSD", visible: true },
  { name: "EURUSD", description: "Euro vs US Dollar", path: "Forex\\Majors\\EURUSD", visible: true },
  { name: "GBPUSD", description: "Pound vs US Dollar", path: "Forex\\Majors\\GBPUSD", visible: false },
  { name: "GER40.cash", description: "Germany 40", path: "Indices\\GER40.cash", visible: false },
  { name: "BTCUSD", description: "Bitcoin", path: "Crypto\\BTCUSD", visible: false },
  { name: "AAPL", description: "Apple Inc", path: "Shares\\NASDAQ\\AAPL", visible: false },
];

export function deal(over: Partial<Record<string, unknown>> = {}) {
  return {
    dealTicket: 1001,
    positionId: 501,
    symbol: "EURUSD",
    side: "BUY",
    volume: 0.1,
    openPrice: 1.0812,
    closePrice: 1.0833,
    sl: 0,
    initialSl: 0,
    tp: 0,
    commission: -0.7,
    swap: 0,
    netProfit: 20.3,
    balanceAfter: 10020.3,
    openTime: 1_772_617_200,
    closeTime: 1_772_620_800,
    ...over,
  };
}

export const RISK_RULES = {
  dailyLossLimitUsd: 500,
  maxLossLimitUsd: 2000,
  maxRiskPerTradePct: 1,
  autoFlattenOnBreach: false,
  newsFilterEnabled: false,
  newsBufferMinutes: 15,
  requireStopLoss: true,
  maxOpenRiskPct: 0,
  lossStreakLimit: 0,
  lossStreakPauseMinutes: 60,
  blockAveragingDown: false,
};

export const DISCIPLINE_RULES = {
  stopLossMode: "free",
  breakevenAtR: 1,
  trailAfterPct: 50,
  noWideningStopLoss: false,
  lockTakeProfit: false,
  confirmManualClose: false,
  maxTradesPerDay: 0,
};
