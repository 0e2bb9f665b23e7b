import { useState, type ReactNode } from "react";
import { STOP_LOSS_MODES, formRules, inForceText, numberField } from "../contract/rules";
import type { DisciplineRules, RulesReply } from "../contract/types";

/** A number entry that lets the user type freely and keeps the last readable value. */
export function NumberInput(props: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  step?: number;
  hint?: string;
  /** The value in force while the one shown waits to apply. */
  inForce?: string;
  onChange(v: number): void;
}) {
  // The text follows a new value in the render that brings it, not a render later: a form reset
  // to the rules a save answered with shows them at once, not the typed number for a moment.
  const [text, setText] = useState(String(props.value));
  const [textOf, setTextOf] = useState(props.value);
  if (!Object.is(textOf, props.value)) {
    setTextOf(props.value);
    if (numberField(text, Number.NaN) !== props.value) setText(String(props.value));
  }
  return (
    <label className="vx-field">
      {/* The value in force sits on the label's row: under the field the saving foot of a short dock would cover it. */}
      <span className="vx-field-head">
        {props.label}
        <InForce value={props.inForce} />
      </span>
      <input
        type="number"
        inputMode="decimal"
        value={text}
        min={props.min}
        max={props.max}
        step={props.step}
        onChange={(e) => {
          setText(e.target.value);
          const n = numberField(e.target.value, Number.NaN);
          if (Number.isFinite(n)) props.onChange(n);
        }}
      />
      {props.hint && <span className="vx-hint">{props.hint}</span>}
    </label>
  );
}

function InForce({ value }: { value?: string }) {
  return value === undefined ? null : (
    <span className="vx-hint vx-in-force" data-testid="in-force">
      {inForceText(value)}
    </span>
  );
}

/**
 * A rules form's values: the rules the reply asks for, taken from each new reply in the render
 * that brings it, so the form never shows the old rules beside a reply's message or its rules in
 * force. The periodic and on-focus refreshes bring a new reply every time, mostly with the same
 * rules: a field the user has changed and not saved keeps the typed value, while every untouched
 * field takes the reply's. Another account's reply resets the whole form, since edits meant for
 * one account must never be saved to another. A save resets the form itself (`resetForm`), so
 * the form shows what was stored even where the back end stored other values than those typed.
 */
export function useRulesForm<T>(reply: RulesReply<T> | null, defaults: T): [T, React.Dispatch<React.SetStateAction<T>>, (r: RulesReply<T>) => void] {
  const [form, setForm] = useState<T>(() => formRules(reply, defaults));
  const [formOf, setFormOf] = useState(reply);
  if (formOf !== reply) {
    setFormOf(reply);
    const next = formRules(reply, defaults);
    if (!formOf || !reply || formOf.accountLogin !== reply.accountLogin) setForm(next);
    else setForm(keepEdits(form, formRules(formOf, defaults), next));
  }
  const resetForm = (r: RulesReply<T>) => {
    setFormOf(r);
    setForm(formRules(r, defaults));
  };
  return [form, setForm, resetForm];
}

/** `next`, with each field of `form` that differs from `base` (an unsaved edit) kept. */
function keepEdits<T>(form: T, base: T, next: T): T {
  const out = { ...next } as Record<string, unknown>;
  const f = form as Record<string, unknown>;
  const b = base as Record<string, unknown>;
  for (const k of Object.keys(f)) if (!Object.is(f[k], b[k])) out[k] = f[k];
  return out as T;
}

/** A checkbox with its text after it. */
export function CheckField({ label, checked, inForce, onChange }: { label: ReactNode; checked: boolean; inForce?: string; onChange(v: boolean): void }) {
  return (
    <label className="vx-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
      <InForce value={inForce} />
    </label>
  );
}

/** How the stop-loss may be moved closer once a trade is open. */
export function StopLossModeField({ value, inForce, onChange }: { value: DisciplineRules["stopLossMode"]; inForce?: string; onChange(v: DisciplineRules["stopLossMode"]): void }) {
  return (
    <label className="vx-field">
      Moving the stop-loss closer
      <select value={value} onChange={(e) => onChange(e.target.value as DisciplineRules["stopLossMode"])}>
        {STOP_LOSS_MODES.map(([v, label]) => (
          <option key={v} value={v}>
            {label}
          </option>
        ))}
      </select>
      <InForce value={inForce} />
    </label>
  );
}
