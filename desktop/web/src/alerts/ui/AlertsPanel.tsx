import { useEffect, useRef, useState } from "react";
import { Bell, BellOff, Pencil, Trash2 } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { errorText, inShell, invoke } from "../../shell";
import { versionBelow } from "../../contract/version";
import { MAX_ALERTS, MIN_EA_ALERTS, alertNumber, describeAlert, type FiredAlert } from "../model";
import { alerts, useAlerts } from "../window";
import { AlertEditor } from "./AlertEditor";
import "../alerts.css";
import { role } from "../../shell/role";

const clock = (ms: number) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

export function AlertsPanel() {
  const items = useAlerts((s) => s.items);
  const error = useAlerts((s) => s.error);
  const fired = useAlerts((s) => s.fired);
  const bridge = useTerminal((s) => s.bridgeStatus);
  const login = useAlerts((s) => s.accountLogin) ?? bridge.accountLogin;
  const old = bridge.mt5Connected && versionBelow(bridge.eaVersion, MIN_EA_ALERTS);
  const canAdd = bridge.mt5Connected && !old && items.length < MAX_ALERTS;

  return (
    <div className="vx-alerts" data-testid="alerts-panel">
      <div className="vx-row">
        <button
          type="button"
          className="vx-btn vx-btn-primary"
          disabled={!canAdd}
          onClick={() => {
            const s = terminal.getState();
            alerts.getState().openNew({ symbol: s.activeSymbol, timeframe: s.timeframe });
          }}
        >
          New alert
        </button>
        <span className="vx-hint">
          {!bridge.mt5Connected
            ? "Connect MT5 (ZeziziVE) to see and set alerts."
            : old
              ? `Alerts need ZeziziVE ${MIN_EA_ALERTS} or newer (this one is ${bridge.eaVersion}). Reinstall the EA from the MT5 setup.`
              : `ZeziziVE checks these alerts in MT5${login ? ` for account ${login}` : ""}, even when Vantorix is closed. Alt+A adds one on the chart.`}
        </span>
      </div>
      {error && (
        <p className="vx-message vx-message-error" role="alert" data-testid="alerts-error">
          {error}
        </p>
      )}
      {items.length === 0 ? (
        <p className="vx-muted">No alerts. Use New alert, Alt+A on the chart, or the bell next to an EMA or RSI.</p>
      ) : (
        <table className="vx-table" data-testid="alerts-table">
          <tbody>
            {items.map((a) => {
              const d = describeAlert(a);
              return (
                <tr key={a.id} className={a.active ? "" : "vx-muted"}>
                  <td>
                    {d}
                    {a.message && <span className="vx-muted"> · {a.message}</span>}
                    {a.onBarClose && <span className="vx-muted"> · on {a.timeframe} close</span>}
                  </td>
                  <td>{a.firedAt > 0 ? `${clock(a.firedAt * 1000)} (${a.fireCount}×)` : ""}</td>
                  <td className="vx-actions">
                    <button
                      type="button"
                      className="vx-icon-btn"
                      aria-label={a.active ? `Pause ${d}` : `Turn on ${d}`}
                      title={a.active ? `Pause ${d}` : "Turn on (re-arms it)"}
                      onClick={() => void alerts.getState().setActive(a.id, !a.active)}
                    >
                      {a.active ? <Bell size={14} /> : <BellOff size={14} />}
                    </button>
                    <button type="button" className="vx-icon-btn" aria-label={`Edit ${d}`} title={`Edit ${d}`} onClick={() => alerts.getState().openEdit(a.id)}>
                      <Pencil size={14} />
                    </button>
                    <button type="button" className="vx-icon-btn" aria-label={`Delete ${d}`} title={`Delete ${d}`} onClick={() => void alerts.getState().remove(a.id)}>
                      <Trash2 size={14} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <FiredList fired={fired} />
      <Preferences />
      <TelegramCard />
      {role.kind === "panel" && <AlertEditor />}
    </div>
  );
}

function FiredList({ fired }: { fired: FiredAlert[] }) {
  return (
    <section>
      <div className="vx-row">
        <h3>Recently fired</h3>
        <div className="vx-grow" />
        {fired.length > 0 && (
          <button type="button" className="vx-btn" onClick={() => alerts.getState().clearFired()}>
            Clear
          </button>
        )}
      </div>
      {fired.length === 0 ? (
        <p className="vx-muted">Nothing yet.</p>
      ) : (
        <ul className="vx-fired" data-testid="fired-list">
          {fired.map((f) => (
            <li key={f.eventId}>
              {clock(f.receivedAt)} · {f.symbol} {f.direction === "UP" ? "↑" : "↓"} {alertNumber(f.price)}
              {f.message && <span className="vx-muted"> · {f.message}</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Preferences() {
  const prefs = useAlerts((s) => s.prefs);
  const shellHere = inShell();
  const [permission, setPermission] = useState(typeof Notification === "undefined" ? "denied" : Notification.permission);
  return (
    <section>
      <h3>On this computer</h3>
      <label>
        <input type="checkbox" checked={prefs.sound} onChange={(e) => alerts.getState().setPrefs({ sound: e.target.checked })} /> Pop-up in Vantorix
      </label>
      <label>
        <input type="checkbox" checked={prefs.systemNotification} onChange={(e) => alerts.getState().setPrefs({ systemNotification: e.target.checked })} />{" "}
        {shellHere ? "Windows notification" : "Browser notification"}
      </label>
      {!shellHere && permission === "default" && (
        <button type="button" className="vx-btn" onClick={() => void Notification.requestPermission().then(setPermission)}>
          Allow notifications
        </button>
      )}
      {!shellHere && permission === "denied" && <p className="vx-hint">This browser blocks notifications for Vantorix. Allow them in the site settings.</p>}
      <p className="vx-hint">These need Vantorix open. Telegram also works when it is closed.</p>
    </section>
  );
}

interface TelegramStatus {
  enabled?: boolean;
  linked?: boolean;
  chatName?: string;
  botUsername?: string;
}

const POLL_MS = 4000;
const POLL_FOR_MS = 15 * 60_000;

function TelegramCard() {
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const [status, setStatus] = useState<TelegramStatus | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);

  const refresh = async () => {
    try {
      const s = (await invoke<TelegramStatus>("cloud_telegram", { action: "status" })) ?? {};
      setStatus(s);
      if (s.linked && poll.current) {
        clearInterval(poll.current);
        poll.current = null;
        setWaiting(null);
      }
    } catch (err) {
      setNote(errorText(err));
    }
  };
  useEffect(() => {
    if (signedIn) void refresh();
    return () => {
      if (poll.current) clearInterval(poll.current);
    };
  }, [signedIn]);

  const act = async (action: string) => {
    setNote(null);
    try {
      const r = await invoke<{ url?: string } | null>("cloud_telegram", { action });
      if (action === "test") setNote("Test message sent.");
      if (action === "unlink") await refresh();
      if (action === "link" && r?.url) {
        setWaiting(r.url);
        await invoke("open_telegram_link", { url: r.url }).catch((err) => setNote(errorText(err)));
        const until = Date.now() + POLL_FOR_MS;
        if (poll.current) clearInterval(poll.current);
        poll.current = setInterval(() => {
          if (Date.now() > until && poll.current) {
            clearInterval(poll.current);
            poll.current = null;
            return;
          }
          void refresh();
        }, POLL_MS);
      }
    } catch (err) {
      setNote(errorText(err));
    }
  };

  return (
    <section>
      <h3>Telegram</h3>
      {!signedIn ? (
        <p className="vx-hint">Sign in to Vantorix Cloud to get alerts on Telegram.</p>
      ) : status && status.enabled === false ? (
        <p className="vx-hint">Telegram alerts are not set up on this Vantorix server yet.</p>
      ) : status?.linked ? (
        <>
          <p>
            {status.chatName}
            {status.botUsername ? ` via @${status.botUsername}` : ""}. Tick Telegram on an alert to use it.
          </p>
          <div className="vx-row">
            <button type="button" className="vx-btn" onClick={() => void act("test")}>Send test</button>
            <button type="button" className="vx-btn" onClick={() => void act("unlink")}>Disconnect</button>
          </div>
        </>
      ) : status ? (
        <>
          <button type="button" className="vx-btn" onClick={() => void act("link")}>Connect Telegram</button>
          {waiting && (
            <p className="vx-hint">
              Waiting for Start in Telegram… If it did not open, open{" "}
              <a href={waiting} onClick={(e) => { e.preventDefault(); void invoke("open_telegram_link", { url: waiting }).catch(() => {}); }}>
                this link
              </a>
            </p>
          )}
        </>
      ) : null}
      {note && <p className="vx-hint" role="status">{note}</p>}
      <p className="vx-hint">Connect a Telegram chat, then press Start in the bot. Alerts reach you even when Vantorix is closed, as long as MT5 runs with ZeziziVE and its cloud token.</p>
    </section>
  );
}
