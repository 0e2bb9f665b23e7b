import { useTerminal } from "../../app/terminal";
import { fixed2, netColor, sideColor, signedNet } from "../../contract/format";
import { formatDateTime } from "../../contract/timefmt";

const COLUMNS = ["Deal", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Comm.", "Swap", "Net"];

export function HistoryPanel() {
  const deals = useTerminal((s) => s.tradeHistory);
  const tz = useTerminal((s) => s.chartSettings.timezone);
  const h12 = useTerminal((s) => s.chartSettings.hour12);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const when = (sec: number) => formatDateTime(sec, tz, h12, offset);
  return (
    <div role="region" aria-label="Closed MT5 trades">
      <table className="vx-table">
        <thead>
          <tr>
            {COLUMNS.map((c) => (
              <th key={c}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {deals.length === 0 ? (
            <tr>
              <td colSpan={COLUMNS.length} className="vx-muted">
                No closed trades in the last 30 days.
              </td>
            </tr>
          ) : (
            deals.map((d) => (
              <tr key={d.dealTicket}>
                <td>#{d.dealTicket}</td>
                <td>{d.symbol}</td>
                <td style={{ color: sideColor(d.side), fontWeight: 700 }}>{d.side}</td>
                <td>{fixed2(d.volume)}</td>
                <td>{String(d.openPrice)}</td>
                <td>{String(d.closePrice)}</td>
                <td>{when(d.openTime)}</td>
                <td>{when(d.closeTime)}</td>
                <td>${fixed2(d.commission)}</td>
                <td>${fixed2(d.swap)}</td>
                <td style={{ color: netColor(d.netProfit), fontWeight: 700 }}>{signedNet(d.netProfit)}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
