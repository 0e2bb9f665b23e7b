import { RefreshCw } from "lucide-react";
import { PANEL_TITLES, type PanelKey } from "../contract/roles";
import { useTerminal, terminal } from "../app/terminal";
import { netColor, plusMinusDollars } from "../contract/format";
import { PanelBody } from "./panels/PanelBody";

export function PanelWindow({ panel }: { panel: PanelKey }) {
  const history = useTerminal((s) => s.tradeHistory);
  const net = history.reduce((sum, d) => sum + (Number.isFinite(d.netProfit) ? d.netProfit : 0), 0);
  return (
    <div className="vx-panel-window" data-role="panel">
      <header className="vx-panel-head">
        <h1>{PANEL_TITLES[panel]}</h1>
        <div className="vx-grow" />
        {panel === "HISTORY" && (
          <>
            <span>
              Net (30d): <b style={{ color: netColor(net) }}>{plusMinusDollars(net)}</b>
            </span>
            <button type="button" className="vx-btn" onClick={() => terminal.getState().requestTradeHistory()}>
              <RefreshCw size={12} /> Refresh
            </button>
          </>
        )}
      </header>
      <div className="vx-dock-body">
        <PanelBody panel={panel} />
      </div>
    </div>
  );
}
