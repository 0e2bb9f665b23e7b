// Where the ticket, the panels and the chart's trade lines read positions,
// orders and quotes: the live terminal, or the backtest account while
// backtest mode is on.
import { useMemo } from "react";
import { backtest, useBacktest } from "../backtest/window";
import { terminal, useTerminal } from "../store/window";
import { equityOf, orderRows, positionRows, quoteOf, type BacktestAccount } from "../backtest/account";
import { isActive } from "../backtest/store";
import type { PendingOrderItem, PositionItem, Tick } from "../contract/types";

export const backtestMode = () => isActive(backtest.getState().replay.phase);
export const useBacktestMode = () => useBacktest((s) => isActive(s.replay.phase));

/** The backtest account, when backtest mode is on and it is open. */
export function backtestAccount(): BacktestAccount | null {
  return backtestMode() ? backtest.getState().account : null;
}

export function currentPositions(): PositionItem[] {
  if (!backtestMode()) return terminal.getState().positions;
  const a = backtest.getState().account;
  return a ? positionRows(a) : [];
}

export function currentOrders(): PendingOrderItem[] {
  if (!backtestMode()) return terminal.getState().pendingOrders;
  const a = backtest.getState().account;
  return a ? orderRows(a) : [];
}

/** The quote trades of a symbol are priced at: the live tick, or the backtest's own bid and ask. */
export function currentQuote(symbol: string): Tick | undefined {
  if (!backtestMode()) return terminal.ticks.latest(symbol);
  const a = backtest.getState().account;
  return a && a.spec.symbol === symbol ? { ...quoteOf(a), ts: a.time * 1000 } : undefined;
}

/** The first stop-loss of a backtest position (its measure of R), 0 when none. */
export function backtestInitialStop(ticket: number): number {
  return backtestAccount()?.positions.find((p) => p.id === ticket)?.riskSl ?? 0;
}

export function useCurrentPositions(): PositionItem[] {
  const on = useBacktestMode();
  const account = useBacktest((s) => s.account);
  const live = useTerminal((s) => s.positions);
  return useMemo(() => (on ? (account ? positionRows(account) : []) : live), [on, account, live]);
}

export function useCurrentOrders(): PendingOrderItem[] {
  const on = useBacktestMode();
  const account = useBacktest((s) => s.account);
  const live = useTerminal((s) => s.pendingOrders);
  return useMemo(() => (on ? (account ? orderRows(account) : []) : live), [on, account, live]);
}

/** The backtest account's balance, equity and open result, for the ticket. */
export function accountFigures(a: BacktestAccount): { balance: number; equity: number; openPl: number } {
  const equity = equityOf(a);
  return { balance: a.balance, equity, openPl: equity - a.balance };
}
