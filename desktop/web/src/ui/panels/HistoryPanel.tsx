import { useTerminal } from "../../store/window";
import { useBacktest } from "../../backtest/window";
import { fixed2, netColor, plusMinusDollars, rMultiple, sideColor, signedNet } from "../../contract/format";
import { formatDateTime } from "../../contract/timefmt";
import { REASON_LABELS } from "../../backtest/account";
import { newestExitFirst } from "../../backtest/report";

const COLUMNS = ["Deal", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Comm.", "Swap", "Net"];

const BACKTEST_COLUMNS = ["Trade", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Exit", "Comm.", "R", "Net"];

export function HistoryPanel() {
  const on = useBacktest((s) => s.replay.phase !== "off");
  return on ? <BacktestHistory /> : <LiveHistory />;
}

function BacktestHistory() {
  const account = useBacktest((s) => s.account);
  const session = useBacktest((s) => s.session);
  const tz = useTerminal((s) => s.chartSettings.timezone);
  const h12 = useTerminal((s) => s.chartSettings.hour12);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const when = (sec: number) => formatDateTime(sec, tz, h12, offset);
  const digits = account?.spec.digits ?? 5;
  const symbol = account?.spec.symbol ?? session?.symbol ?? "";
  const trades = newestExitFirst(account?.trades ?? []);
  return (
    <div role="region" aria-label="Closed backtest trades">
      <table className="vx-table">
        <thead>
          <tr>
            {BACKTEST_COLUMNS.map((c) => (
              <th key={c}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {trades.length === 0 ? (
            <tr>
              <td colSpan={BACKTEST_COLUMNS.length} className="vx-muted">
                No closed trades in this backtest session yet.
              </td>
            </tr>
          ) : (
            trades.map((t) => (
              <tr key={t.id}>
                <td>#{t.positionId ?? t.id}</td>
                <td>{symbol}</td>
                <td style={{ color: sideColor(t.side), fontWeight: 700 }}>{t.side}</td>
                <td>{fixed2(t.volume)}</td>
                <td>{t.entryPrice.toFixed(digits)}</td>
                <td>{t.exitPrice.toFixed(digits)}</td>
                <td>{when(t.entryTime)}</td>
                <td>{when(t.exitTime)}</td>
                <td>{REASON_LABELS[t.reason] ?? t.reason}</td>
                <td>${fixed2(t.commission)}</td>
                <td>{rMultiple(t.r)}</td>
                <td style={{ color: netColor(t.net), fontWeight: 700 }}>{plusMinusDollars(t.net)}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

function LiveHistory() {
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
