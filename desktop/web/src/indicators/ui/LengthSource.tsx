import { PRICE_SOURCES, type PriceSource } from "../model";

/** The "Length" and "Source" fields an EMA or RSI takes (the indicator settings and the alert editor). */
export function LengthSource(props: { length: number; source: PriceSource; onChange(patch: { length?: number; source?: PriceSource }): void }) {
  return (
    <>
      <label className="vx-field">
        <span>Length</span>
        <input className="vx-input" aria-label="Length" inputMode="numeric" value={String(props.length)} onChange={(e) => props.onChange({ length: Number(e.target.value) })} />
      </label>
      <label className="vx-field">
        <span>Source</span>
        <select className="vx-input" aria-label="Source" value={props.source} onChange={(e) => props.onChange({ source: e.target.value as PriceSource })}>
          {PRICE_SOURCES.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}
