import { ACTIVE_CHART_KEY, decodeActiveChart, encodeMessage, type ActiveChart } from "../contract/crosswindow";
import { readText, writeText } from "../contract/storage";
import { terminal } from "./window";

/**
 * Chart and main windows announce their instrument under the active-chart
 * key when they gain focus, at start, and when their instrument changes while
 * they have the focus or are already the one recorded.
 */
export function startAnnouncing(windowId: string): () => void {
  const announce = () => {
    const s = terminal.getState();
    writeText(ACTIVE_CHART_KEY, encodeMessage({ windowId, symbol: s.activeSymbol, timeframe: s.timeframe }));
  };
  const onFocus = () => announce();
  window.addEventListener("focus", onFocus);
  announce();
  const unsub = terminal.subscribe((s, prev) => {
    if (s.activeSymbol === prev.activeSymbol && s.timeframe === prev.timeframe) return;
    const recorded = decodeActiveChart(readText(ACTIVE_CHART_KEY));
    if (document.hasFocus() || recorded?.windowId === windowId) announce();
  });
  return () => {
    window.removeEventListener("focus", onFocus);
    unsub();
  };
}

/** The ticket window follows the chart focused last. */
export function startFollowing(onChange: (chart: ActiveChart | null) => void): () => void {
  const apply = (text: string | null) => {
    const chart = decodeActiveChart(text);
    if (!chart) return;
    terminal.getState().setInstrument(chart.symbol, chart.timeframe);
    onChange(chart);
  };
  const initial = decodeActiveChart(readText(ACTIVE_CHART_KEY));
  if (initial) apply(readText(ACTIVE_CHART_KEY));
  else onChange(null);
  const onStorage = (e: StorageEvent) => {
    if (e.key === ACTIVE_CHART_KEY) apply(e.newValue);
  };
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}
