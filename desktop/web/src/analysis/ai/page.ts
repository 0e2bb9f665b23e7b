// The window's one AI Analyst, wired to the window's terminal store, the scan
// worker, the providers and the key store.
import { useStore } from "zustand";
import { historyLoader, terminal } from "../../store/window";
import { scanChart } from "../client";
import { createAnalystStore, type Analyst } from "./analyst";
import { keyStore } from "./keys";
import { askModel, testKey } from "./providers";
import type { TerminalView } from "./run";

function terminalView(): TerminalView {
  const s = terminal.getState();
  const t = s.transport;
  return {
    source: t ? { send: (c) => t.send(c), onRates: (fn) => s.onBackgroundRates(fn) } : null,
    connected: s.connectionState === "connected",
    symbol: s.activeSymbol,
    chartTimeframe: s.timeframe,
    digits: s.symbolInfos[s.activeSymbol]?.digits,
    quote: terminal.ticks.latest(s.activeSymbol),
    brokerOffsetSec: s.brokerOffsetSec,
    eaVersion: s.bridgeStatus.eaVersion,
  };
}

export const analyst = createAnalystStore({
  keys: keyStore(),
  run: { history: historyLoader, scan: scanChart, ask: (m, k, p, signal) => askModel(m, k, p, signal), now: Date.now },
  terminal: terminalView,
  testKey: (m, k) => testKey(m, k),
});

export function useAnalyst<T>(selector: (s: Analyst) => T): T {
  return useStore(analyst, selector);
}
