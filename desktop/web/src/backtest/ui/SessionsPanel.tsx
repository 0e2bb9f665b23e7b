import { useEffect, useState } from "react";
import { backtest, useBacktest } from "../window";
import { useTerminal } from "../../store/window";
import { dollars, netColor, plusMinusDollars } from "../../contract/format";
import { formatDateTime } from "../../contract/timefmt";
import { equityOf } from "../account";
import { mergeSessionLists, type SessionSummary, type StoredSession } from "../sessions";
import { BACKTESTS_NOT_AVAILABLE, is404 } from "../../contract/unavailable";
import { ReportDialog } from "./ReportDialog";
import { CloseableDialog } from "../../kit/Dialog";

export const brokerDate = (sec: number) => formatDateTime(sec, "Server", false, 0).slice(0, 10);
export const sessionTitle = (s: { symbol: string; timeframe: string; replayFrom: number }) => `${s.symbol} ${s.timeframe} · from ${brokerDate(s.replayFrom)}`;

/** The dock's "Backtest Sessions" tab. */
export function SessionsPanel() {
  const phase = useBacktest((s) => s.replay.phase);
  const cursor = useBacktest((s) => s.replay.cursor);
  const session = useBacktest((s) => s.session);
  const account = useBacktest((s) => s.account);
  const local = useBacktest((s) => s.sessions);
  const cloud = useBacktest((s) => s.cloudSessions);
  const upload = useBacktest((s) => s.upload);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const sessions = mergeSessionLists(local, cloud);
  useEffect(() => {
    if (signedIn) void backtest.getState().refreshCloudList();
  }, [signedIn]);
  const settings = useBacktest((s) => s.settings);
  const hour12 = useTerminal((s) => s.chartSettings.hour12);
  const [report, setReport] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  const equity = account ? equityOf(account) : 0;
  const continueSession = async (id: string) => {
    setBusy(id);
    setMessage(await backtest.getState().resumeSession(id));
    setBusy(null);
  };
  const remove = async (s: SessionSummary) => {
    if (!window.confirm(`Delete the backtest ${sessionTitle(s)}, with its journal? This can't be undone.`)) return;
    setMessage(await backtest.getState().deleteSession(s.id));
  };

  return (
    <div className="vx-sessions" data-testid="sessions-panel">
      <div className="vx-sessions-side">
        {phase === "picking" && <p className="vx-muted">Click a bar on the chart to start a new session, or continue one below. Nothing is sent to MT5.</p>}
        {session && !account && <p className="vx-muted">{phase === "loading" ? "Loading replay history…" : "Preparing the backtest account…"}</p>}
        {!session && phase === "loading" && <p className="vx-muted">Loading replay history…</p>}
        {session && account && (
          <div data-testid="running-session">
            <p>
              <span className="vx-badge vx-badge-ok">Running</span> <b>{sessionTitle(session)}</b>
            </p>
            <dl className="vx-figures">
              <dt>Balance</dt>
              <dd>{dollars(account.balance)}</dd>
              <dt>Equity</dt>
              <dd style={{ color: netColor(equity - account.balance) }}>{dollars(equity)}</dd>
              <dt>Trades</dt>
              <dd>{account.trades.length}</dd>
              <dt>Now</dt>
              <dd>{cursor === null ? "—" : formatDateTime(cursor, "Server", hour12, 0)}</dd>
            </dl>
            <p className="vx-muted">Switching to Live pauses this session with its open trades; continue it here any time.</p>
            <button type="button" className="vx-btn" disabled={account.trades.length === 0} onClick={() => setReport(session.id)}>
              Report
            </button>
          </div>
        )}
        <details>
          <summary>New session settings</summary>
          <label>
            Starting balance ($)
            <input type="number" step={100} value={settings.initialBalance} onChange={(e) => backtest.getState().setSettings({ initialBalance: Number(e.target.value) })} />
          </label>
          <label>
            Spread (points)
            <input type="number" step={1} value={settings.spreadPoints} onChange={(e) => backtest.getState().setSettings({ spreadPoints: Number(e.target.value) })} />
          </label>
          <label>
            Commission / lot ($)
            <input type="number" step={0.5} value={settings.commissionPerLot} onChange={(e) => backtest.getState().setSettings({ commissionPerLot: Number(e.target.value) })} />
          </label>
          <p className="vx-muted">A session keeps the settings it started with.</p>
        </details>
      </div>
      <div className="vx-sessions-list">
        <h3>Sessions</h3>
        {upload.state === "saving" && <p className="vx-muted">Saving to cloud…</p>}
        {upload.state === "error" && (
          <button type="button" className="vx-btn" title={upload.error && is404(upload.error) ? BACKTESTS_NOT_AVAILABLE : (upload.error ?? "")} onClick={() => void backtest.getState().syncSessions()}>
            Not saved to cloud · Retry
          </button>
        )}
        {message && (
          <p className="vx-message" role="status">
            {message}
          </p>
        )}
        {sessions.length === 0 ? (
          <p className="vx-muted">No sessions yet. A session is kept as soon as it has a trade.</p>
        ) : (
          <ul>
            {sessions.map((x) => (
              <li key={x.id} data-testid="session-row">
                <b>{sessionTitle(x)}</b> to {brokerDate(x.cursor)} · {x.tradeCount} {x.tradeCount === 1 ? "trade" : "trades"}
                {x.open ? ` · ${x.open} open` : ""} · <span style={{ color: netColor(x.net) }}>{plusMinusDollars(x.net)}</span>
                <span className="vx-muted">
                  {" "}
                  {x.where === "both" ? "On this computer and in Vantorix Cloud" : x.where === "local" ? "On this computer; not in Vantorix Cloud yet" : "In Vantorix Cloud (saved from another computer)"}
                </span>{" "}
                {session?.id === x.id ? (
                  <span className="vx-badge vx-badge-ok">Running</span>
                ) : (
                  <button type="button" className="vx-btn" disabled={busy !== null} onClick={() => void continueSession(x.id)}>
                    {busy === x.id ? "Loading…" : "Continue"}
                  </button>
                )}{" "}
                <button type="button" className="vx-btn" onClick={() => setReport(x.id)}>
                  Report
                </button>{" "}
                <button type="button" className="vx-btn vx-btn-danger" onClick={() => void remove(x)}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {report && <ReportFor id={report} onClose={() => setReport(null)} />}
    </div>
  );
}

function ReportFor({ id, onClose }: { id: string; onClose: () => void }) {
  const session = useBacktest((s) => s.session);
  const account = useBacktest((s) => s.account);
  const running = session?.id === id && account !== null;
  const [found, setFound] = useState<StoredSession | string | null>(null);
  useEffect(() => {
    if (running) return;
    let live = true;
    void backtest
      .getState()
      .loadSession(id)
      .then((v) => live && setFound(v));
    return () => {
      live = false;
    };
  }, [id, running]);
  if (running) return <ReportDialog title={sessionTitle(session)} start={session.replayFrom} account={account} onClose={onClose} />;
  if (found === null) return null;
  if (typeof found === "string") {
    return (
      <CloseableDialog label="Backtest report" onClose={onClose}>
        <p>{found}</p>
      </CloseableDialog>
    );
  }
  return <ReportDialog title={sessionTitle(found)} start={found.replayFrom} account={found.account} onClose={onClose} />;
}
