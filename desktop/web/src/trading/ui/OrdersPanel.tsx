import { useState } from "react";
import { useTerminal } from "../../store/window";
import { useBacktestMode, useCurrentOrders } from "../source";
import { sideColor } from "../../contract/format";
import { cancelOrder } from "../commands";
import { liveContext, sendInTurn } from "./context";

export function OrdersPanel() {
  const orders = useCurrentOrders();
  const bt = useBacktestMode();
  useTerminal((s) => s.symbolInfos);
  const [error, setError] = useState<string | null>(null);
  if (!orders.length) return <p className="vx-muted" style={{ padding: 12 }}>{bt ? "No backtest pending orders." : "No pending orders."}</p>;
  return (
    <div className="vx-panel-body">
      {error && (
        <p className="vx-message vx-message-error" role="alert">
          {error}
        </p>
      )}
      <table className="vx-table">
        <thead>
          <tr>
            {["Ticket", "Symbol", "Type", "Side", "Volume", "Price", "SL", "TP", ""].map((h, i) => (
              <th key={i}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {orders.map((o) => {
            const d = liveContext(o.symbol).digits;
            const p = (v: number) => (v > 0 ? v.toFixed(d) : "-");
            return (
              <tr key={o.ticket} data-testid={`order-${o.ticket}`}>
                <td>{o.ticket}</td>
                <td>{o.symbol}</td>
                <td>{o.action}</td>
                <td style={{ color: sideColor(o.side) }}>{o.side}</td>
                <td>{o.volume.toFixed(2)}</td>
                <td>{p(o.price)}</td>
                <td>{p(o.sl)}</td>
                <td>{p(o.tp)}</td>
                <td>
                  <button type="button" className="vx-btn" onClick={() => void sendInTurn([{ ticket: o.ticket, command: cancelOrder(o.ticket) }]).then(setError)}>
                    Cancel
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
