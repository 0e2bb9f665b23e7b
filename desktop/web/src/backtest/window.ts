// This window's backtest mode, wired to its terminal: the main window runs
// the replay on its chart; every window routes its trading commands to the
// backtest account while the mode is on.
import { useStore } from "zustand";
import { createBacktestStore, isActive, type BacktestState } from "./store";
import { setCommandRoute } from "../store/terminal";
import { historyLoader, historySource, terminal } from "../store/window";
import { roleFromFragment } from "../contract/roles";

const role = roleFromFragment(location.hash);

const TRADING = new Set(["ORDER_SEND", "MODIFY_POSITION", "CLOSE_POSITION", "CLOSE_ALL", "MODIFY_ORDER", "CANCEL_ORDER"]);

export const backtest = createBacktestStore({
  main: role.kind === "main",
  chart: () => ({ symbol: terminal.getState().activeSymbol, timeframe: terminal.getState().timeframe }),
  symbolInfo: (symbol) => terminal.getState().symbolInfos[symbol],
  page: (symbol, timeframe, before, signal) => historyLoader.pageBefore(historySource, symbol, timeframe, before, signal),
  connected: () => terminal.getState().bridgeStatus.mt5Connected,
  invoke: (cmd, args) => terminal.getState().invoke(cmd, args),
  signedIn: () => terminal.getState().cloudStatus?.connected === true,
  showChart: (symbol, timeframe) => {
    const s = terminal.getState();
    if (s.activeSymbol !== symbol) s.setSymbol(symbol);
    if (s.timeframe !== timeframe) s.setTimeframe(timeframe);
  },
});

export function useBacktest<T>(selector: (s: BacktestState) => T): T {
  return useStore(backtest, selector);
}

export const backtestOn = () => isActive(backtest.getState().replay.phase);

let started = false;

/** Starts the window's backtest link (every window) and, in the main window, the replay's ties to the chart. */
export function startBacktest(): () => void {
  if (started) return () => {};
  started = true;
  setCommandRoute((cmd) => (backtestOn() && TRADING.has(cmd.type) ? backtest.getState().runCommand(cmd) : null));
  const stops: (() => void)[] = [() => setCommandRoute(null)];
  if (role.kind === "main") {
    stops.push(
      terminal.subscribe((s, prev) => {
        const engine = backtest.engine;
        if (!engine) return;
        if (s.activeSymbol !== prev.activeSymbol || s.timeframe !== prev.timeframe) void engine.chartChanged(s.activeSymbol, s.timeframe);
        if (prev.bridgeStatus.mt5Connected && !s.bridgeStatus.mt5Connected) engine.disconnected();
        if (s.symbolInfos !== prev.symbolInfos) backtest.getState().symbolInfoArrived();
        // Signing in uploads what waits and reads the cloud's list.
        if (s.cloudStatus?.connected === true && prev.cloudStatus?.connected !== true) {
          void backtest.getState().syncSessions();
          void backtest.getState().refreshCloudList();
        }
      }),
    );
  }
  return () => stops.forEach((f) => f());
}
