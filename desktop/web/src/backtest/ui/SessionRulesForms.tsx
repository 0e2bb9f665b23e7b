import { useEffect, useState } from "react";
import { backtest, useBacktest } from "../window";
import type { DisciplineRules, RiskRules } from "../../contract/types";
import { CheckField, NumberInput, StopLossModeField } from "../../kit/fields";
import { sessionTitle } from "./SessionsPanel";

/** Whose rules these are: the running session's, or the next session's. */
function RulesNote() {
  const session = useBacktest((s) => s.session);
  return (
    <p className="vx-muted" data-testid="session-rules-note">
      {session
        ? `These rules belong to this ${sessionTitle(session)} backtest session only. Your live account's rules are not used here, and changes here never reach it. Backtest mode only warns: no trade is blocked.`
        : "No backtest session is running. These are the rules your next session starts with. Your live account’s rules are not used in backtest mode."}
    </p>
  );
}

function SaveRow({ saved }: { saved: string | null }) {
  return (
    <>
      <div className="vx-row">
        <button type="submit" className="vx-btn vx-btn-primary">
          Save session rules
        </button>
      </div>
      {saved && (
        <p className="vx-message" role="status">
          {saved}
        </p>
      )}
    </>
  );
}

function useGroup<K extends "risk" | "discipline">(group: K) {
  const rules = useBacktest((s) => s.rules[group]);
  const running = useBacktest((s) => s.session !== null);
  const [form, setForm] = useState(rules);
  const [saved, setSaved] = useState<string | null>(null);
  useEffect(() => setForm(rules), [rules]);
  const save = (e: React.FormEvent) => {
    e.preventDefault();
    backtest.getState().setRules({ [group]: form });
    setSaved(running ? "Saved for this session. New sessions start with these too." : "Saved. New sessions start with these.");
  };
  return { form, setForm, save, saved };
}

export function SessionRiskRulesForm() {
  const { form, setForm, save, saved } = useGroup("risk");
  const set = <K extends keyof RiskRules>(k: K, v: RiskRules[K]) => setForm((f) => ({ ...f, [k]: v }));
  return (
    <form className="vx-form" onSubmit={save} aria-label="Backtest session Risk Guard rules" noValidate>
      <div className="vx-section-title">Backtest session Risk Guard rules</div>
      <RulesNote />
      <div className="vx-form-grid">
        <NumberInput label="Daily loss limit (USD)" value={form.dailyLossLimitUsd} min={0} step={1} hint="Per replayed broker day, open trades included. 0 = off." onChange={(v) => set("dailyLossLimitUsd", v)} />
        <NumberInput label="Max loss from starting balance (USD)" value={form.maxLossLimitUsd} min={0} step={1} onChange={(v) => set("maxLossLimitUsd", v)} />
        <NumberInput label="Max risk per trade (% of equity)" value={form.maxRiskPerTradePct} min={0} step={0.1} hint="Loss to the stop-loss. 0 = off." onChange={(v) => set("maxRiskPerTradePct", v)} />
        <NumberInput label="Max total open risk (% of equity)" value={form.maxOpenRiskPct} min={0} step={0.5} hint="All open trades and pending orders together. 0 = off." onChange={(v) => set("maxOpenRiskPct", v)} />
        <NumberInput label="Pause after losses in a row" value={form.lossStreakLimit} min={0} max={20} step={1} hint="0 = off. Breakeven trades end a streak." onChange={(v) => set("lossStreakLimit", v)} />
        <NumberInput label="Pause length (replay minutes)" value={form.lossStreakPauseMinutes} min={1} max={1440} step={5} onChange={(v) => set("lossStreakPauseMinutes", v)} />
      </div>
      <CheckField label="Require a stop-loss on every trade" checked={form.requireStopLoss} onChange={(v) => set("requireStopLoss", v)} />
      <CheckField label="Warn when adding to a losing position" checked={form.blockAveragingDown} onChange={(v) => set("blockAveragingDown", v)} />
      <SaveRow saved={saved} />
    </form>
  );
}

export function SessionDisciplineForm() {
  const { form, setForm, save, saved } = useGroup("discipline");
  const set = <K extends keyof DisciplineRules>(k: K, v: DisciplineRules[K]) => setForm((f) => ({ ...f, [k]: v }));
  return (
    <form className="vx-form" onSubmit={save} aria-label="Backtest session Discipline rules" noValidate>
      <div className="vx-section-title">Backtest session Discipline rules</div>
      <RulesNote />
      <StopLossModeField value={form.stopLossMode} onChange={(v) => set("stopLossMode", v)} />
      <CheckField label="Never move the stop-loss further away" checked={form.noWideningStopLoss} onChange={(v) => set("noWideningStopLoss", v)} />
      <CheckField label="Never move the take-profit closer" checked={form.lockTakeProfit} onChange={(v) => set("lockTakeProfit", v)} />
      <NumberInput label="Max trades per day (0 = no limit)" value={form.maxTradesPerDay} min={0} step={1} onChange={(v) => set("maxTradesPerDay", v)} />
      <SaveRow saved={saved} />
    </form>
  );
}
