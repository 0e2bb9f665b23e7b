import { useEffect, useRef } from "react";
import { Minus, Plus, X } from "lucide-react";
import { cleanPriceText, stepPrice, type Precision } from "../sizing";

const REPEAT_AFTER_MS = 380;
const REPEAT_EVERY_MS = 55;

/** A price text field: digits with one point, a pip per arrow step (ten with Shift), "Not set" when empty. */
export function PriceField(props: {
  label: string;
  value: string;
  onChange(text: string): void;
  precision: Precision;
  /** The price an empty field steps from. */
  currentPrice(): number;
  note?: React.ReactNode;
}) {
  const { label, value, onChange, precision } = props;
  const latest = useRef(value);
  latest.current = value;
  const timers = useRef<{ delay?: ReturnType<typeof setTimeout>; every?: ReturnType<typeof setInterval> }>({});

  const step = (dir: 1 | -1, big: boolean) => {
    const n = Number(latest.current);
    const next = stepPrice(Number.isFinite(n) ? n : 0, dir, big, props.currentPrice(), precision);
    const text = next.toFixed(precision.digits);
    latest.current = text;
    onChange(text);
  };
  const stopRepeat = () => {
    clearTimeout(timers.current.delay);
    clearInterval(timers.current.every);
    timers.current = {};
  };
  useEffect(() => stopRepeat, []);
  const startRepeat = (dir: 1 | -1, big: boolean) => {
    stopRepeat();
    step(dir, big);
    timers.current.delay = setTimeout(() => {
      timers.current.every = setInterval(() => step(dir, big), REPEAT_EVERY_MS);
    }, REPEAT_AFTER_MS);
  };

  const stepButton = (dir: 1 | -1) => (
    <button
      type="button"
      className="vx-icon-btn vx-step"
      aria-label={`${dir > 0 ? "Increase" : "Decrease"} ${label}`}
      title={`${dir > 0 ? "Increase" : "Decrease"} ${label}`}
      onPointerDown={(e) => {
        if (e.button === 0) startRepeat(dir, e.shiftKey);
      }}
      onPointerUp={stopRepeat}
      onPointerLeave={stopRepeat}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          step(dir, e.shiftKey);
        }
      }}
    >
      {dir > 0 ? <Plus size={12} /> : <Minus size={12} />}
    </button>
  );

  return (
    <label className="vx-field vx-price-field">
      <span>{label}</span>
      <span className="vx-price-row">
        {stepButton(-1)}
        <input
          className="vx-input"
          inputMode="decimal"
          aria-label={label}
          placeholder="Not set"
          value={value}
          onChange={(e) => {
            const t = cleanPriceText(e.target.value);
            if (t !== null) onChange(t);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowUp" || e.key === "ArrowDown") {
              e.preventDefault();
              step(e.key === "ArrowUp" ? 1 : -1, e.shiftKey);
            }
          }}
        />
        {stepButton(1)}
        {value !== "" && (
          <button type="button" className="vx-icon-btn vx-step" aria-label={`Clear ${label}`} title={`Clear ${label}`} onClick={() => onChange("")}>
            <X size={12} />
          </button>
        )}
      </span>
      {props.note}
    </label>
  );
}
