import { RefreshCw } from "lucide-react";
import { PANEL_TITLES, type PanelKey } from "../contract/roles";
import { useTerminal, terminal } from "../store/window";
import { netColor, plusMinusDollars } from "../contract/format";
import { PanelBody } from "./panels/PanelBody";
import { useBacktest } from "../backtest/window";

export function PanelWindow({ panel }: { panel: PanelKey }) {
  const history = useTerminal((s) => s.tradeHistory);
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  const trades = useBacktest((s) => s.account?.trades);
  const net = backtestOn
    ? (trades ?? []).reduce((sum, t) => sum + t.net, 0)
    : history.reduce((sum, d) => sum + (Number.isFinite(d.netProfit) ? d.netProfit : 0), 0);
  return (
    <div className="vx-panel-window" data-role="panel">
      <header className="vx-panel-head">
        <h1>{PANEL_TITLES[panel]}</h1>
        {backtestOn && (
          <span className="vx-badge vx-badge-warn" title="Backtest mode is on: this window shows the backtest account">
            Backtest
          </span>
        )}
        <div className="vx-grow" />
        {panel === "HISTORY" && (
          <>
            <span>
              {backtestOn ? "Session net:" : "Net (30d):"} <b style={{ color: netColor(net) }}>{plusMinusDollars(net)}</b>
            </span>
            {!backtestOn && (
              <button type="button" className="vx-btn" onClick={() => terminal.getState().requestTradeHistory()}>
                <RefreshCw size={12} /> Refresh
              </button>
            )}
          </>
        )}
      </header>
      <div className="vx-dock-body">
        <PanelBody panel={panel} />
      </div>
    </div>
  );
}
