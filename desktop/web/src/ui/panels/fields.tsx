import { useEffect, useState } from "react";
import { numberField } from "../../contract/rules";

/** A number entry that lets the user type freely and keeps the last readable value. */
export function NumberInput(props: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  step?: number;
  hint?: string;
  onChange(v: number): void;
}) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => {
    setText((t) => (numberField(t, Number.NaN) === props.value ? t : String(props.value)));
  }, [props.value]);
  return (
    <label className="vx-field">
      {props.label}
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
