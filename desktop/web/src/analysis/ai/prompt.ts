// What the model is sent: the system text, the prompt around the scan, and
// the schema its answer must follow.
import type { ScanResult, Stats } from "../scan";
import { setupDisplayName, type AnalysisTimeframes, type SetupChoice } from "./catalog";

export const SYSTEM_TEXT = [
  "You are a senior price-action analyst inside the Vantorix trading terminal.",
  "You receive a rule-based scan of one market: the trend on three timeframes (bias, higher, entry), the key liquidity levels around price, the trade candidates a deterministic scanner found that are still waiting for their entry, and each setup's backtested results on this market (last month and last year, with a fixed risk:reward target and with a next-liquidity-level target).",
  "Your job: read the market top-down, from the bias timeframe to the entry timeframe, and choose the single best candidate to trade now, or decide there is no trade worth taking.",
  [
    "Rules:",
    "- Choose only from the candidates and levels given, by their ids. Never invent prices.",
    "- The take-profit is one of the next three key levels on the profit side of the entry that are at least 1R away: the liquidity price is most likely drawn to next. Prefer one at least 1.5R away; never pick a level further out than those three.",
    "- Weigh the backtest honestly. A setup with negative average R, or flagged as a small sample, needs clear confluence to be chosen; say so when you choose it anyway.",
    "- Prefer candidates that agree with the higher-timeframe and bias trends. A counter-trend pick must be justified.",
    "- If no candidate is sound, answer no_trade and say what would make a trade worth taking.",
    "- Write for a trader: plain, specific, short. Do not repeat every number; refer to the ones that matter.",
    "- This is analysis to support the trader's own decision, not financial advice.",
  ].join("\n"),
].join("\n\n");

export const SCHEMA_NAME = "trade_verdict";

export const VERDICT_SCHEMA = {
  type: "object",
  additionalProperties: false,
  required: ["decision", "candidateId", "targetLevelId", "bias", "confidence", "narrative", "rationale", "invalidation", "watch"],
  properties: {
    decision: { type: "string", enum: ["trade", "no_trade"] },
    candidateId: { type: "string", description: 'Id of the chosen candidate, e.g. "C1"; empty for no_trade.' },
    targetLevelId: { type: "string", description: 'Id of the key level used as take-profit, e.g. "L3"; empty for no_trade.' },
    bias: { type: "string", enum: ["bullish", "bearish", "neutral"] },
    confidence: { type: "string", enum: ["low", "medium", "high"] },
    narrative: { type: "string", description: "Top-down read from the bias timeframe to the entry timeframe, 2-4 sentences." },
    rationale: { type: "string", description: "Why this candidate and this target (or why no trade), 2-4 sentences." },
    invalidation: { type: "string", description: "What would cancel the idea before or after entry, one sentence." },
    watch: { type: "string", description: "What to watch next or how to manage the trade, one or two sentences." },
  },
} as const;

export function roundTo(x: number, decimals: number): number {
  return Number(x.toFixed(decimals));
}

function statsForModel(s: Stats) {
  return {
    trades: s.wins + s.losses + s.timeouts,
    winRatePct: s.winRate === null ? null : Math.round(s.winRate * 100),
    avgR: s.avgR === null ? null : roundTo(s.avgR, 2),
    maxLosingStreak: s.maxLosingStreak,
    smallSample: s.lowSample,
  };
}

export interface PromptInput {
  symbol: string;
  digits: number;
  timeframes: AnalysisTimeframes;
  setup: SetupChoice;
  scan: ScanResult;
  fixedTargetR: number;
}

/** The scan as the model reads it: prices in the symbol's digits, ratios in two decimals. */
export function scanObject({ symbol, digits, timeframes, setup, scan, fixedTargetR }: PromptInput) {
  const price = (x: number) => roundTo(x, digits);
  return {
    market: symbol,
    timeframes: { entry: timeframes.entry, htf: timeframes.htf, bias: timeframes.bias },
    lookingFor: setup === "AUTO" ? "Any setup: pick the best one" : setupDisplayName(setup),
    price: price(scan.context.price),
    atr: price(scan.context.atr),
    trend: scan.context.trend,
    fixedTargetR,
    keyLevels: scan.levels.map((l) => ({ id: l.id, price: price(l.price), label: l.label })),
    candidates: scan.candidates.map((c) => ({
      id: c.id,
      setup: setupDisplayName(c.signal.setup),
      direction: c.signal.direction,
      entry: price(c.signal.entry),
      stop: price(c.signal.stop),
      riskAtr: roundTo(c.riskAtr, 2),
      distanceFromPriceAtr: roundTo(c.distanceAtr, 2),
      formedBarsAgo: c.ageBars,
      what: c.signal.note,
    })),
    backtest: scan.report.setups.map((s) => ({
      setup: setupDisplayName(s.setup),
      lastMonth: { fixedTarget: statsForModel(s.month.fixed), nextLevelTarget: statsForModel(s.month.level) },
      lastYear: {
        fixedTarget: statsForModel(s.year.fixed),
        nextLevelTarget: statsForModel(s.year.level),
        ...(s.year.complete ? {} : { note: "history covers less than a year" }),
      },
    })),
  };
}

export function buildPrompt(input: PromptInput): string {
  return [
    `Scan of ${input.symbol} (entry timeframe ${input.timeframes.entry}):`,
    JSON.stringify(scanObject(input), null, 1),
    "Choose the best candidate and take-profit level, or no_trade.",
  ].join("\n\n");
}
