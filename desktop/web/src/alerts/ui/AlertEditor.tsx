import { useEffect, useRef, useState } from "react";
import { inShell } from "../../shell";
import { TIMEFRAMES } from "../../contract/types";
import { LengthSource } from "../../indicators/ui/LengthSource";
import { CONDITION_LABELS, KIND_LABELS, REPEAT_LABELS, normaliseAlert, validateAlert, type Alert, type AlertCondition, type AlertKind, type AlertRepeat } from "../model";
import { alerts, useAlerts } from "../window";
import { useDismiss } from "../../kit/dismiss";
import "../alerts.css";

/** Creates or edits one alert; a failed check is shown here and nothing is sent. */
export function AlertEditor() {
  const editor = useAlerts((s) => s.editor);
  const [draft, setDraft] = useState<Alert | null>(editor?.draft ?? null);
  const [levelText, setLevelText] = useState("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setDraft(editor?.draft ?? null);
    setLevelText(editor && editor.draft.level ? String(editor.draft.level) : "");
    setError(null);
  }, [editor]);
  const box = useRef<HTMLFormElement>(null);
  useDismiss(box, () => alerts.getState().closeEditor(), [], editor !== null);
  if (!editor || !draft) return null;
  const set = (patch: Partial<Alert>) => setDraft({ ...draft, ...patch });
  const title = editor.isNew ? "Create alert" : "Edit alert";
  const indicator = draft.kind !== "PRICE";

  const submit = async () => {
    const level = Number(levelText.trim() === "" ? NaN : levelText);
    const a = { ...draft, level: draft.kind === "EMA" ? draft.level : level };
    // A refused check keeps the dialog open; a send failure shows in the panel.
    const bad = validateAlert(normaliseAlert(a));
    if (bad) return setError(bad);
    alerts.getState().closeEditor();
    await alerts.getState().save(a);
  };

  return (
    <div className="vx-dialog-backdrop" role="dialog" aria-modal="true" aria-label={title}>
      <form
        ref={box}
        className="vx-dialog"
        style={{ width: "min(480px, 94vw)" }}
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div className="vx-dialog-head">
          <h2>{title}</h2>
        </div>
        <div className="vx-dialog-body">
          <label className="vx-field">
            <span>Symbol</span>
            <input className="vx-input" aria-label="Symbol" value={draft.symbol} onChange={(e) => set({ symbol: e.target.value })} />
          </label>
          <label className="vx-field">
            <span>{editor.isNew ? "Alert on" : "Alert type"}</span>
            <select className="vx-input" aria-label="Alert type" value={draft.kind} onChange={(e) => {
              const kind = e.target.value as AlertKind;
              set({ kind, length: kind === "RSI" ? 14 : draft.length });
              if (kind === "RSI") setLevelText("70");
            }}>
              {(Object.keys(KIND_LABELS) as AlertKind[]).map((k) => (
                <option key={k} value={k}>{KIND_LABELS[k]}</option>
              ))}
            </select>
          </label>
          <label className="vx-field">
            <span>Condition</span>
            <select className="vx-input" aria-label="Condition" value={draft.condition} onChange={(e) => set({ condition: e.target.value as AlertCondition })}>
              {(Object.keys(CONDITION_LABELS) as AlertCondition[]).map((c) => (
                <option key={c} value={c}>{CONDITION_LABELS[c]}</option>
              ))}
            </select>
          </label>
          {draft.kind !== "EMA" && (
            <label className="vx-field">
              <span>{draft.kind === "RSI" ? "RSI level" : "Price"}</span>
              <input className="vx-input" aria-label={draft.kind === "RSI" ? "RSI level" : "Price"} inputMode="decimal" value={levelText} onChange={(e) => setLevelText(e.target.value)} />
            </label>
          )}
          {indicator && (
            <div className="vx-row">
              <LengthSource length={draft.length} source={draft.source} onChange={(p) => set(p)} />
            </div>
          )}
          <label className="vx-field">
            <span>Timeframe</span>
            <select className="vx-input" aria-label="Timeframe" value={draft.timeframe} onChange={(e) => set({ timeframe: e.target.value as Alert["timeframe"] })}>
              {TIMEFRAMES.map((t) => (
                <option key={t} value={t}>{t}</option>
              ))}
            </select>
          </label>
          <fieldset className="vx-field">
            <legend>Trigger</legend>
            <label className="vx-field">
              <span>Repeat</span>
              <select className="vx-input" aria-label="Repeat" value={draft.repeat} onChange={(e) => set({ repeat: e.target.value as AlertRepeat })}>
                {(Object.keys(REPEAT_LABELS) as AlertRepeat[]).map((r) => (
                  <option key={r} value={r}>{REPEAT_LABELS[r]}</option>
                ))}
              </select>
            </label>
            <label>
              <input type="checkbox" checked={draft.onBarClose} onChange={(e) => set({ onBarClose: e.target.checked })} /> Only when a bar closes
            </label>
          </fieldset>
          <label className="vx-field">
            <span>Message</span>
            {/* Enter adds a line here; Ctrl+Enter, like the Create button, sends the form */}
            <textarea
              className="vx-input vx-alert-message"
              aria-label="Message"
              placeholder="Optional note sent with the alert"
              maxLength={400}
              rows={2}
              value={draft.message}
              onChange={(e) => set({ message: e.target.value })}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey)) return;
                e.preventDefault();
                e.currentTarget.form?.requestSubmit();
              }}
            />
          </label>
          <fieldset className="vx-field">
            <legend>Notify</legend>
            <label>
              <input type="checkbox" checked={draft.notifyTelegram} onChange={(e) => set({ notifyTelegram: e.target.checked })} /> Telegram
            </label>
          </fieldset>
          <p className="vx-hint">
            Pop-up, sound and {inShell() ? "Windows" : "browser"} notification follow the settings in the Alerts tab.
          </p>
          {error && (
            <p className="vx-message vx-message-error" role="alert" data-testid="alert-editor-error">
              {error}
            </p>
          )}
        </div>
        <div className="vx-dialog-foot">
          {!editor.isNew && (
            <button type="button" className="vx-btn vx-btn-danger" onClick={() => {
              void alerts.getState().remove(draft.id);
              alerts.getState().closeEditor();
            }}>
              Delete
            </button>
          )}
          <div className="vx-grow" />
          <button type="button" className="vx-btn" onClick={() => alerts.getState().closeEditor()}>
            Cancel
          </button>
          <button type="submit" className="vx-btn vx-btn-primary">
            {editor.isNew ? "Create" : "Save"}
          </button>
        </div>
      </form>
    </div>
  );
}

/** Fired alerts as pop-ups in the main window; each goes after 12 seconds. */
export function AlertToasts() {
  const toasts = useAlerts((s) => s.toasts);
  if (!toasts.length) return null;
  return (
    <div className="vx-toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.key} className="vx-toast" role="status" data-testid="alert-toast">
          <b>{t.title}</b>
          <span>{t.body}</span>
          <button type="button" className="vx-icon-btn" aria-label="Dismiss" onClick={() => alerts.getState().dismissToast(t.key)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
