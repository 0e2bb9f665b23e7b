// One analysis from start to checked verdict: history on three timeframes,
// the setup scan in the worker, the model's answer, and the check of that
// answer against the scan.
import type { Bar, Timeframe } from "../../contract/types";
import { MIN_EA_OLDER_BARS, versionBelow } from "../../contract/version";
import { packBars } from "../bars";
import type { ScanFn } from "../client";
import type { ScanResult } from "../scan";
import { analysisTimeframes, PROVIDERS, setupsToScan, type AnalysisTimeframes, type Model, type SetupChoice } from "./catalog";
import type { HistoryLoader, HistorySource } from "../../store/historyLoader";
import { buildPrompt } from "./prompt";
import type { ModelAnswer, Usage } from "./providers";
import { checkVerdict, readAnswerJson, type Outcome } from "./verdict";

export const RR = 2;
export const MIN_ANALYSIS_BARS = 200;
export const HISTORY_DAYS = 365;
export const CONTEXT_BARS = 3000;
export const ENTRY_BARS = 30_000;

export type Stage =
  | { kind: "history"; timeframe: Timeframe; bars: number | null }
  | { kind: "scan" }
  | { kind: "ai"; model: string };

export interface AnalysisResult {
  symbol: string;
  digits: number;
  timeframes: AnalysisTimeframes;
  setup: SetupChoice;
  rr: number;
  scan: ScanResult;
  outcome: Outcome;
  model: Model;
  usage?: Usage;
  at: number;
}

/** What the run reads from the window's terminal at its start. */
export interface TerminalView {
  source: HistorySource | null;
  connected: boolean;
  symbol: string;
  chartTimeframe: Timeframe;
  digits: number | undefined;
  quote: { bid: number; ask: number } | undefined;
  brokerOffsetSec: number;
  eaVersion: string | null;
}

export interface RunDeps {
  history: HistoryLoader;
  scan: ScanFn;
  ask: (model: Model, key: string, prompt: string, signal?: AbortSignal) => Promise<ModelAnswer>;
  now: () => number;
}

export function tooFewBarsText(count: number, timeframe: string, symbol: string): string {
  return `Only ${count} ${timeframe} bars of ${symbol} are available; the analysis needs at least ${MIN_ANALYSIS_BARS}.`;
}

export function spreadOf(quote: { bid: number; ask: number } | undefined): number {
  if (!quote) return 0;
  const s = quote.ask - quote.bid;
  return Number.isFinite(s) && s > 0 ? s : 0;
}

export async function runAnalysis(
  args: { model: Model | undefined; key: string | null; setup: SetupChoice; terminal: TerminalView },
  deps: RunDeps,
  onStage: (stage: Stage) => void,
  signal?: AbortSignal,
): Promise<AnalysisResult> {
  const { model, key, setup, terminal } = args;
  if (!model) throw new Error("Choose an AI model first.");
  if (!key) throw new Error("Connect your API key first.");
  if (!terminal.source || !terminal.connected) {
    throw new Error("Connect to MetaTrader 5 first: the analysis needs the chart history.");
  }
  const source = terminal.source;
  const symbol = terminal.symbol;
  const digits = Number.isInteger(terminal.digits) && terminal.digits! >= 0 && terminal.digits! <= 10 ? terminal.digits! : 5;
  const spread = spreadOf(terminal.quote);
  const paging = !versionBelow(terminal.eaVersion, MIN_EA_OLDER_BARS);
  const timeframes = analysisTimeframes(terminal.chartTimeframe);
  const since = Math.floor(deps.now() / 1000) - HISTORY_DAYS * 86400;

  const load = async (timeframe: Timeframe, maxBars: number): Promise<Bar[]> => {
    onStage({ kind: "history", timeframe, bars: null });
    return deps.history.load({
      source,
      symbol,
      timeframe,
      since,
      maxBars,
      paging,
      signal,
      onProgress: (bars) => onStage({ kind: "history", timeframe, bars }),
    });
  };
  const bias = await load(timeframes.bias, CONTEXT_BARS);
  const htf = await load(timeframes.htf, CONTEXT_BARS);
  const entry = await load(timeframes.entry, ENTRY_BARS);
  if (entry.length < MIN_ANALYSIS_BARS) throw new Error(tooFewBarsText(entry.length, timeframes.entry, symbol));

  onStage({ kind: "scan" });
  const scan = await deps.scan(
    {
      setups: setupsToScan(setup),
      rr: RR,
      spread,
      serverOffsetSec: terminal.brokerOffsetSec,
      entry: packBars(entry),
      htf: packBars(htf),
      bias: packBars(bias),
    },
    signal,
  );

  onStage({ kind: "ai", model: model.label });
  const prompt = buildPrompt({ symbol, digits, timeframes, setup, scan, fixedTargetR: RR });
  const answer = await deps.ask(model, key, prompt, signal);
  const outcome = checkVerdict(readAnswerJson(answer.text, PROVIDERS[model.provider].answerName), scan);
  return { symbol, digits, timeframes, setup, rr: RR, scan, outcome, model, usage: answer.usage, at: deps.now() };
}
