import { useEffect, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { errorText } from "../../shell";
import { DISCIPLINE_DEFAULTS, PENDING_NOTE, accountLine, inForceWhilePending, readRulesReply, savedMessage } from "../../contract/rules";
import type { DisciplineRules } from "../../contract/types";
import { CheckField, NumberInput, StopLossModeField, useRulesForm } from "../../kit/fields";

export function DisciplinePanel() {
  const reply = useTerminal((s) => s.disciplineRules);
  const login = useTerminal((s) => s.bridgeStatus.accountLogin);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const [form, setForm, resetForm] = useRulesForm<DisciplineRules>(reply, DISCIPLINE_DEFAULTS);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    terminal
      .getState()
      .invoke("get_discipline_rules")
      .then(
        (v) => {
          const r = readRulesReply<DisciplineRules>(v);
          if (r) terminal.getState().setDisciplineRules(r);
        },
        (err) => setMessage({ text: errorText(err), error: true }),
      );
  }, [login]);

  const inForce = inForceWhilePending(reply);
  const set = <K extends keyof DisciplineRules>(k: K, v: DisciplineRules[K]) => setForm((f) => ({ ...f, [k]: v }));

  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    setSaving(true);
    try {
      const r = readRulesReply<DisciplineRules>(
        await terminal.getState().invoke("update_discipline_rules", { rules: form, account: reply?.accountLogin ?? null }),
      );
      if (r) {
        terminal.getState().setDisciplineRules(r);
        resetForm(r);
        setMessage({ text: savedMessage("discipline", signedIn, r), error: false });
      }
    } catch (err) {
      setMessage({ text: errorText(err), error: true });
    } finally {
      setSaving(false);
    }
  };

  return (
    <form className="vx-form" onSubmit={save} aria-label="Discipline" noValidate>
      <p className="vx-muted">
        Your own rules for managing open trades. Set them once: Vantorix holds you to them. Stricter rules apply at once; looser ones wait until 00:00
        broker time, so a rule can't be dropped in the heat of a trade.
      </p>
      <p className="vx-muted">{accountLine(reply?.accountLogin ?? null)}</p>
      <div className="vx-section-title">Stop-loss after entry</div>
      <StopLossModeField value={form.stopLossMode} inForce={inForce.stopLossMode} onChange={(v) => set("stopLossMode", v)} />
      <div className="vx-form-grid">
        {form.stopLossMode === "afterProgress" && (
          <NumberInput label="Start trailing after (% of the way to TP)" value={form.trailAfterPct} min={1} max={100} step={5} inForce={inForce.trailAfterPct} onChange={(v) => set("trailAfterPct", v)} />
        )}
        {form.stopLossMode !== "free" && (
          <NumberInput
            label="Allow breakeven once the trade is up (R)"
            value={form.breakevenAtR}
            min={0}
            max={20}
            step={0.5}
            hint="1R = the distance to your original stop. 0 = never."
            inForce={inForce.breakevenAtR}
            onChange={(v) => set("breakevenAtR", v)}
          />
        )}
      </div>
      <CheckField label="Never move the stop-loss further away" checked={form.noWideningStopLoss} inForce={inForce.noWideningStopLoss} onChange={(v) => set("noWideningStopLoss", v)} />
      <div className="vx-section-title">Take-profit and exits</div>
      <CheckField label="Never move the take-profit closer" checked={form.lockTakeProfit} inForce={inForce.lockTakeProfit} onChange={(v) => set("lockTakeProfit", v)} />
      <CheckField label="Ask me for a reason before I close a trade by hand" checked={form.confirmManualClose} inForce={inForce.confirmManualClose} onChange={(v) => set("confirmManualClose", v)} />
      <div className="vx-section-title">Overtrading</div>
      <NumberInput
        label="Max trades per day (0 = no limit)"
        value={form.maxTradesPerDay}
        min={0}
        step={1}
        hint="Pending orders count as trades."
        inForce={inForce.maxTradesPerDay}
        onChange={(v) => set("maxTradesPerDay", v)}
      />
      <div className="vx-form-foot">
        <button type="submit" className="vx-btn vx-btn-primary" disabled={saving}>
          Save Discipline Rules
        </button>
        {message ? (
          <p className={`vx-message ${message.error ? "vx-message-error" : ""}`} role="status" data-testid="discipline-message">
            {message.text}
          </p>
        ) : (
          reply?.pendingRules && (
            <p className="vx-message" role="status" data-testid="discipline-message">
              {PENDING_NOTE}
            </p>
          )
        )}
      </div>
    </form>
  );
}
