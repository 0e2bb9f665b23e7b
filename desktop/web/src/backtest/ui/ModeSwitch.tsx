import { backtest, useBacktest } from "../window";
import { useTerminal } from "../../store/window";
import { dollars, netColor, plusMinusDollars } from "../../contract/format";
import { equityOf, openProfit } from "../account";
import { isActive } from "../store";

/** The top bar's "Trading mode" switch. */
export function ModeSwitch() {
  const phase = useBacktest((s) => s.replay.phase);
  const on = isActive(phase);
  return (
    <div className="vx-tf-group" role="group" aria-label="Trading mode">
      <button type="button" aria-pressed={!on} title="Trade your live MT5 account" onClick={() => on && backtest.getState().exit()}>
        Live
      </button>
      <button
        type="button"
        aria-pressed={on}
        title="Replay history with a backtest account; your live account is never touched"
        onClick={() => !on && backtest.getState().openPicker()}
      >
        Backtest
      </button>
    </div>
  );
}

/** The top bar's right side in backtest mode. */
export function BacktestStats() {
  const account = useBacktest((s) => s.account);
  const live = useTerminal((s) => s.positions.length);
  const equity = account ? equityOf(account) : null;
  const open = account ? account.positions.reduce((sum, p) => sum + openProfit(account, p), 0) : null;
  return (
    <>
      <span className="vx-stat">
        Backtest balance <b>{account ? dollars(account.balance) : "—"}</b>
      </span>
      <span className="vx-stat">
        Equity <b>{equity === null ? "—" : dollars(equity)}</b>
      </span>
      <span className="vx-stat">
        Open P/L <b style={open === null ? undefined : { color: netColor(open) }}>{open === null ? "—" : plusMinusDollars(open)}</b>
      </span>
      <span className="vx-badge" title="Your live MT5 account keeps running at the broker while you backtest. Switch to Live to manage it.">
        Live: {live}
      </span>
    </>
  );
}

/** What a chart window shows while the backtest runs on the main window. */
export function BacktestNotice() {
  return (
    <div className="vx-overlay" role="status" style={{ pointerEvents: "auto" }} data-testid="backtest-notice">
      <p>
        <b>Backtest mode is on.</b> The backtest runs on the main window's chart. This chart comes back when you switch to Live.
      </p>
    </div>
  );
}
