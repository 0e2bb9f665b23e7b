import { useEffect, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { errorText } from "../../shell";
import {
  RISK_FORM_DEFAULTS,
  PENDING_NOTE,
  RESET_DONE,
  accountLine,
  canResetLock,
  inForceWhilePending,
  readRulesReply,
  savedMessage,
} from "../../contract/rules";
import type { RiskRules } from "../../contract/types";
import { CheckField, NumberInput, useRulesForm } from "../../kit/fields";

type Message = { text: string; error: boolean } | null;

export function RiskRulesPanel() {
  const reply = useTerminal((s) => s.riskRules);
  const login = useTerminal((s) => s.bridgeStatus.accountLogin);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const permanentLock = useTerminal((s) => s.account?.risk?.permanentLock === true);
  const [form, setForm, resetForm] = useRulesForm<RiskRules>(reply, RISK_FORM_DEFAULTS);
  const [message, setMessage] = useState<Message>(null);
  const [saving, setSaving] = useState(false);
  const [typed, setTyped] = useState("");
  const [resetMessage, setResetMessage] = useState<Message>(null);

  // Read the rules on open and whenever the account changes.
  useEffect(() => {
    void terminal.getState().refreshRiskRules();
  }, [login]);

  const inForce = inForceWhilePending(reply);
  const set = <K extends keyof RiskRules>(k: K, v: RiskRules[K]) => setForm((f) => ({ ...f, [k]: v }));

  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    setSaving(true);
    try {
      const r = readRulesReply<RiskRules>(
        await terminal.getState().invoke("update_risk_rules", { rules: form, account: reply?.accountLogin ?? null }),
      );
      if (r) {
        terminal.getState().setRiskRules(r);
        resetForm(r);
        setMessage({ text: savedMessage("risk", signedIn, r), error: false });
      }
    } catch (err) {
      setMessage({ text: errorText(err), error: true });
    } finally {
      setSaving(false);
    }
  };

  const reset = async () => {
    try {
      await terminal.getState().invoke("reset_max_drawdown_lock");
      setResetMessage({ text: RESET_DONE, error: false });
      setTyped("");
    } catch (err) {
      setResetMessage({ text: errorText(err), error: true });
    }
  };

  return (
    <form className="vx-form" onSubmit={save} aria-label="Risk Guard Rules" noValidate>
      <p className="vx-muted">{accountLine(reply?.accountLogin ?? null)}</p>
      <div className="vx-form-grid">
        <NumberInput label="Daily Loss Limit (USD)" value={form.dailyLossLimitUsd} min={0} step={1} inForce={inForce.dailyLossLimitUsd} onChange={(v) => set("dailyLossLimitUsd", v)} />
        <NumberInput label="Max Drawdown Limit (USD)" value={form.maxLossLimitUsd} min={0} step={1} inForce={inForce.maxLossLimitUsd} onChange={(v) => set("maxLossLimitUsd", v)} />
        <NumberInput label="Max Risk / Trade (%)" value={form.maxRiskPerTradePct} min={0} step={0.1} inForce={inForce.maxRiskPerTradePct} onChange={(v) => set("maxRiskPerTradePct", v)} />
        <NumberInput
          label="Max Total Open Risk (%)"
          value={form.maxOpenRiskPct}
          min={0}
          step={0.5}
          hint="All open trades and pending orders together. 0 = off."
          inForce={inForce.maxOpenRiskPct}
          onChange={(v) => set("maxOpenRiskPct", v)}
        />
        <NumberInput
          label="Pause After Losses In A Row"
          value={form.lossStreakLimit}
          min={0}
          max={20}
          step={1}
          hint="0 = off. Counts today's losing trades (broker day); breakeven trades are ignored."
          inForce={inForce.lossStreakLimit}
          onChange={(v) => set("lossStreakLimit", v)}
        />
        {form.lossStreakLimit > 0 && (
          <NumberInput
            label="Pause Length (minutes)"
            value={form.lossStreakPauseMinutes}
            min={1}
            max={1440}
            step={5}
            inForce={inForce.lossStreakPauseMinutes}
            onChange={(v) => set("lossStreakPauseMinutes", v)}
          />
        )}
      </div>
      <CheckField label="Auto-flatten on breach" checked={form.autoFlattenOnBreach} inForce={inForce.autoFlattenOnBreach} onChange={(v) => set("autoFlattenOnBreach", v)} />
      <CheckField label="Require stop-loss on every trade" checked={form.requireStopLoss} inForce={inForce.requireStopLoss} onChange={(v) => set("requireStopLoss", v)} />
      <CheckField label="Block adding to a losing position" checked={form.blockAveragingDown} inForce={inForce.blockAveragingDown} onChange={(v) => set("blockAveragingDown", v)} />
      <div className="vx-form-foot">
        <button type="submit" className="vx-btn vx-btn-primary" disabled={saving}>
          Save Risk Rules
        </button>
        {message ? (
          <p className={`vx-message ${message.error ? "vx-message-error" : ""}`} role="status" data-testid="risk-message">
            {message.text}
          </p>
        ) : (
          reply?.pendingRules && (
            <p className="vx-message" role="status" data-testid="risk-message">
              {PENDING_NOTE}
            </p>
          )
        )}
      </div>
      {(permanentLock || resetMessage) && (
        <fieldset className="vx-form" style={{ border: "1px solid var(--vx-border)", borderRadius: 8 }}>
          <legend className="vx-section-title">Max-drawdown lock</legend>
          <p className="vx-hint">Resetting restarts drawdown tracking from current equity. Allowed from the broker day after the lock, with no open positions.</p>
          <label className="vx-field">
            Type RESET to confirm
            <input value={typed} placeholder="Type RESET" onChange={(e) => setTyped(e.target.value)} />
          </label>
          <div className="vx-row">
            <button type="button" className="vx-btn vx-btn-danger" disabled={!canResetLock(typed, permanentLock)} onClick={reset}>
              Reset lock
            </button>
          </div>
          {resetMessage && (
            <p className={`vx-message ${resetMessage.error ? "vx-message-error" : ""}`} role="status">
              {resetMessage.text}
            </p>
          )}
        </fieldset>
      )}
    </form>
  );
}
