import { useCallback, useEffect, useRef, useState } from "react";
import { X, RefreshCw, CheckCircle2 } from "lucide-react";
import { useTerminal, terminal } from "../store/window";
import { useUi } from "./state";
import * as shell from "../shell";
import { errorText } from "../shell";
import { useDismiss } from "../kit/dismiss";
import {
  NOT_CONNECTED,
  SECOND_BUTTON_TITLE,
  SETUP_DONE_KEY,
  buttonsFor,
  chips,
  hintsAfterWait,
  keepSelection,
  needsRestart,
  subtitle,
  waitPlan,
  workingText,
  type Mt5Installation,
} from "../contract/mt5setup";
import { writeText } from "../contract/storage";

type Step =
  | { kind: "idle" }
  | { kind: "working"; message: string }
  | { kind: "waiting"; message: string; handAttach: boolean }
  | { kind: "connected" }
  | { kind: "failed"; message: string; hints: string[] };

/** Inside the desktop shell on Linux the terminals run under Wine and ZeziziVE is attached by hand. */
function wineMode(): boolean {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return shell.inShell() && /Linux/i.test(ua) && !/Android/i.test(ua);
}

function ManualSteps({ saved }: { saved: boolean }) {
  return (
    <ol className="vx-steps" data-testid="manual-steps">
      {saved && (
        <li>
          In MT5 choose <b>File → Open Data Folder</b>, open <b>MQL5/Experts</b> and copy the file there.
        </li>
      )}
      <li>
        In MT5's Navigator, right-click <b>Expert Advisors</b> and choose <b>Refresh</b>
      </li>
      <li>
        In <b>Tools → Options → Expert Advisors</b>, tick <b>Allow algorithmic trading</b> and <b>Allow WebRequest for listed URL</b>, then add{" "}
        <b>127.0.0.1</b> to that list and press OK.
      </li>
      <li>
        Drag <b>ZeziziVE</b> onto any chart and press OK. The <b>Algo Trading</b> button must be green.
      </li>
    </ol>
  );
}

export function Mt5Dialog() {
  const close = useUi((s) => s.setMt5Dialog);
  const status = useTerminal((s) => s.bridgeStatus);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const [list, setList] = useState<Mt5Installation[] | null>(null);
  const [looking, setLooking] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;
  const inShell = shell.inShell();
  const wine = wineMode();
  const connected = status.mt5Connected && status.accountLogin !== null;

  const refresh = useCallback(async () => {
    if (!shell.inShell()) return;
    setLooking(true);
    try {
      const v = await terminal.getState().invoke<Mt5Installation[]>("mt5_installations");
      const items = Array.isArray(v) ? v : [];
      setList(items);
      setListError(null);
      setSelected(keepSelection(items, selectedRef.current));
    } catch (err) {
      setListError(errorText(err));
    } finally {
      setLooking(false);
    }
  }, []);

  useEffect(() => {
    setStep({ kind: "idle" });
    void refresh();
  }, [refresh]);

  const doClose = useCallback(() => {
    if (terminal.getState().bridgeStatus.mt5Connected) writeText(SETUP_DONE_KEY, "1");
    close(false);
  }, [close]);

  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, doClose);

  // While waiting, the first connected account ends the wait; the limit asks for a diagnosis.
  const waiting = step.kind === "waiting" ? step : null;
  useEffect(() => {
    if (!waiting) return;
    return terminal.subscribe((s, prev) => {
      if (s.bridgeStatus === prev.bridgeStatus) return;
      if (!s.bridgeStatus.mt5Connected || s.bridgeStatus.accountLogin === null) return;
      writeText(SETUP_DONE_KEY, "1");
      setStep({ kind: "connected" });
      void refresh();
    });
  }, [waiting, refresh]);
  const limit = useRef<{ ms: number; hand: boolean } | null>(null);
  useEffect(() => {
    if (!waiting || !limit.current) return;
    const { ms, hand } = limit.current;
    const timer = setTimeout(async () => {
      let diagnosis: unknown = null;
      const id = selectedRef.current;
      try {
        if (id !== null) diagnosis = await terminal.getState().invoke("mt5_diagnose", { id });
      } catch {
        diagnosis = null;
      }
      setStep({ kind: "failed", message: NOT_CONNECTED, hints: hintsAfterWait(diagnosis, hand) });
    }, ms);
    return () => clearTimeout(timer);
  }, [waiting]);

  const chosen = list?.find((i) => i.id === selected) ?? null;
  const busy = step.kind === "working" || step.kind === "waiting";

  const connect = async (restart: boolean) => {
    if (!chosen) return;
    setStep({ kind: "working", message: workingText(restart || needsRestart(chosen)) });
    let answer: string;
    try {
      answer = String(await terminal.getState().invoke("mt5_connect", { id: chosen.id, restart }));
    } catch (err) {
      setStep({ kind: "failed", message: errorText(err), hints: [] });
      return;
    }
    void refresh();
    const plan = waitPlan(answer);
    limit.current = { ms: plan.limitMs, hand: plan.handAttach };
    setStep({ kind: "waiting", message: plan.message, handAttach: plan.handAttach });
  };

  const saveEa = async () => {
    try {
      const path = await terminal.getState().invoke<string>("save_bridge_ea");
      setSavedPath(String(path));
      setSaveError(null);
    } catch (err) {
      setSaveError(errorText(err));
    }
  };

  const buttons = chosen ? buttonsFor(chosen, { lastFailed: step.kind === "failed", signedIn }) : null;

  return (
    <div className="vx-dialog-backdrop">
      <div className="vx-dialog" role="dialog" aria-modal="true" aria-label="Connect MetaTrader 5" ref={box}>
        <div className="vx-dialog-head">
          <h2>Connect MetaTrader 5</h2>
          <button type="button" className="vx-icon-btn" aria-label="Close" onClick={doClose}>
            <X size={16} />
          </button>
        </div>
        <div className="vx-dialog-body">
          <p data-testid="mt5-status">
            {connected ? (
              <>
                <CheckCircle2 size={14} className="vx-pos" /> Connected to account #{status.accountLogin}
                {status.eaVersion ? ` · ZeziziVE ${status.eaVersion}` : ""}
              </>
            ) : (
              <>
                Vantorix trades through ZeziziVE, a small Expert Advisor running in MT5.{" "}
                {wine ? "Vantorix installs it; you attach it to a chart once." : "Vantorix installs it and starts it for you."}
              </>
            )}
          </p>
          <div className="vx-row">
            <span className="vx-section-title vx-grow">Installations</span>
            {inShell && (
              <button type="button" className="vx-btn" onClick={() => void refresh()} disabled={looking}>
                <RefreshCw size={12} /> {looking ? "Looking…" : "Refresh"}
              </button>
            )}
          </div>
          <div data-testid="mt5-list" role="radiogroup" aria-label="MetaTrader 5 installations" style={{ display: "grid", gap: 6 }}>
            {!inShell ? (
              <p className="vx-muted">Connecting MT5 is available in the Vantorix desktop app.</p>
            ) : list === null && !listError ? (
              <p className="vx-muted">Looking for MetaTrader 5…</p>
            ) : listError ? (
              <p className="vx-message vx-message-error">{listError}</p>
            ) : list!.length === 0 ? (
              wine ? (
                <div>
                  <p>
                    No MetaTrader 5 was found in your Wine folders (<code>~/.wine</code>, <code>~/.mt5</code>, Bottles, PlayOnLinux, Lutris or{" "}
                    <code>$WINEPREFIX</code>). Add ZeziziVE yourself once; it then connects to Vantorix on this computer by itself.
                  </p>
                  <div className="vx-row">
                    <button type="button" className="vx-btn vx-btn-primary" onClick={saveEa}>
                      Save ZeziziVE.ex5
                    </button>
                    <span className="vx-hint">{savedPath ? `Saved to ${savedPath}` : "It goes to your Downloads folder."}</span>
                  </div>
                  {saveError && <p className="vx-message vx-message-error">{saveError}</p>}
                  <ManualSteps saved />
                </div>
              ) : (
                <p className="vx-muted">No MetaTrader 5 was found on this PC. Install MT5 from your broker, log in to your account once, then press Refresh.</p>
              )
            ) : (
              list!.map((i) => (
                <div
                  key={i.id}
                  className="vx-install"
                  role="radio"
                  tabIndex={0}
                  aria-checked={i.id === selected}
                  onClick={() => !busy && setSelected(i.id)}
                  onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && !busy && setSelected(i.id)}
                >
                  <div className="vx-row">
                    <b>{i.name}</b>
                    {chips(i).map((c) => (
                      <span key={c} className="vx-chip">
                        {c}
                      </span>
                    ))}
                  </div>
                  <span className="vx-muted">{subtitle(i)}</span>
                  <span className="vx-hint">{i.installDir}</span>
                </div>
              ))
            )}
          </div>
          {buttons?.note && step.kind !== "connected" && <p className="vx-hint" data-testid="mt5-note">{buttons.note}</p>}
          {step.kind === "working" && <p className="vx-message" role="status">{step.message}</p>}
          {step.kind === "waiting" && (
            <div className="vx-message" role="status">
              <p>{step.message}</p>
              {step.handAttach && <ManualSteps saved={false} />}
            </div>
          )}
          {step.kind === "connected" && (
            <p className="vx-message" role="status">
              <CheckCircle2 size={14} className="vx-pos" /> MT5 is connected. You can close this window.
            </p>
          )}
          {step.kind === "failed" && (
            <div className="vx-message vx-message-error" role="alert">
              <p>{step.message}</p>
              {step.hints.length > 0 && (
                <ul>
                  {step.hints.map((h) => (
                    <li key={h}>{h}</li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </div>
        <div className="vx-dialog-foot">
          {buttons?.second && (
            <button type="button" className="vx-btn" title={SECOND_BUTTON_TITLE} disabled={busy} onClick={() => connect(true)}>
              {buttons.second}
            </button>
          )}
          {buttons && (
            <button type="button" className="vx-btn vx-btn-primary" disabled={busy} onClick={() => connect(false)}>
              {buttons.main}
            </button>
          )}
          <button type="button" className="vx-btn" onClick={doClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
