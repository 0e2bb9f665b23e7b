import { useTerminal } from "../../store/window";
import { dollars, netColor, plusMinusDollars, rMultiple } from "../../contract/format";
import { formatDateTime } from "../../contract/timefmt";
import { REASON_LABELS, type BacktestAccount } from "../account";
import { backtestReport, byExit, profitFactorText, signedPct } from "../report";
import { CloseableDialog } from "../../kit/Dialog";

const money = (n: number) => plusMinusDollars(n);

/** The figures, the balance curve and the closed trades of one session. */
export function ReportDialog({ title, start, account, onClose }: { title: string; start: number; account: BacktestAccount; onClose: () => void }) {
  const hour12 = useTerminal((s) => s.chartSettings.hour12);
  const r = backtestReport(account.settings.initialBalance, start, account.trades);
  const when = (sec: number) => formatDateTime(sec, "Server", hour12, 0);
  const trades = byExit(account.trades).reverse();
  const curve = r.curve.slice(1).map((p) => p.balance - account.settings.initialBalance);
  const lo = Math.min(0, ...curve);
  const hi = Math.max(0, ...curve);
  const span = hi - lo || 1;
  return (
    <CloseableDialog label={`Backtest report: ${title}`} className="vx-dialog vx-report" head={<h2>Backtest report: {title}</h2>} onClose={onClose}>
          <p className="vx-muted">
            Start {dollars(account.settings.initialBalance)} · spread {account.settings.spreadPoints} pts · commission {dollars(account.settings.commissionPerLot)}/lot
          </p>
          {r.trades === 0 ? (
            <p>No closed trades yet. The report fills in as trades close.</p>
          ) : (
            <>
              <dl className="vx-figures" data-testid="report-figures">
                <dt>Net P/L</dt>
                <dd style={{ color: netColor(r.net) }}>{money(r.net)}</dd>
                <dt title="Net P/L of the starting balance">Return</dt>
                <dd>{signedPct(r.returnPct)}</dd>
                <dt>Trades</dt>
                <dd>
                  {r.trades} ({r.wins}W / {r.losses}L)
                </dd>
                <dt>Win rate</dt>
                <dd>{(r.winRate * 100).toFixed(1)}%</dd>
                <dt title="Gross profit ÷ gross loss">Profit factor</dt>
                <dd>{profitFactorText(r)}</dd>
                <dt title={`Over ${r.rTrades} ${r.rTrades === 1 ? "trade" : "trades"} with a stop-loss when opened`}>Avg R</dt>
                <dd>{rMultiple(r.avgR)}</dd>
                <dt title="Average net per trade">Expectancy</dt>
                <dd>{money(r.expectancy)}</dd>
                <dt title="Largest fall of the closed-trade balance from a peak">Max drawdown</dt>
                <dd>
                  {dollars(r.maxDrawdown)} ({r.maxDrawdownPct.toFixed(1)}%)
                </dd>
                <dt>Avg win / loss</dt>
                <dd>
                  {money(r.avgWin)} / {money(r.avgLoss)}
                </dd>
                <dt>Largest win / loss</dt>
                <dd>
                  {money(r.largestWin)} / {money(r.largestLoss)}
                </dd>
                <dt title="Most losses in a row">Losing streak</dt>
                <dd>{r.maxConsecutiveLosses}</dd>
                <dt>Commission</dt>
                <dd>{dollars(r.commission)}</dd>
              </dl>
              <svg className="vx-report-curve" viewBox={`0 0 ${Math.max(1, curve.length)} 40`} preserveAspectRatio="none" role="img" aria-label="Balance change after each closed trade">
                <polyline fill="none" stroke="currentColor" strokeWidth={0.5} vectorEffect="non-scaling-stroke" points={[0, ...curve].map((v, i) => `${i},${40 - ((v - lo) / span) * 40}`).join(" ")} />
              </svg>
              <h3>Closed trades</h3>
              <table className="vx-table">
                <thead>
                  <tr>
                    {["#", "Type", "Lots", "Opened", "Entry", "Closed", "Exit", "Result", "R", "Net"].map((h) => (
                      <th key={h}>{h}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {trades.map((t) => (
                    <tr key={t.id}>
                      <td>{t.positionId ?? t.id}</td>
                      <td>{t.side}</td>
                      <td>{t.volume}</td>
                      <td>{when(t.entryTime)}</td>
                      <td>{t.entryPrice}</td>
                      <td>{when(t.exitTime)}</td>
                      <td>{t.exitPrice}</td>
                      <td>{REASON_LABELS[t.reason] ?? t.reason}</td>
                      <td>{rMultiple(t.r)}</td>
                      <td style={{ color: netColor(t.net) }}>{money(t.net)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          )}
    </CloseableDialog>
  );
}
