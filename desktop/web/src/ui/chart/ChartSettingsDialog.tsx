import { useRef } from "react";
import { X } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { useUi } from "../state";
import { PRESETS, PRESET_LABELS, defaultChartSettings, type Appearance, type ChartSettings, type PresetName } from "../../contract/settings";
import { TimezoneSelect } from "./TimezoneSelect";
import { CheckField } from "../../kit/fields";
import { useDismiss } from "../../kit/dismiss";

const TOGGLES: [keyof ChartSettings, string][] = [
  ["showSessionBreaks", "Show Session Breaks (Daily 00:00)"],
  ["showVolume", "Show Volume Bars"],
  ["showBidAskLines", "Show Bid / Ask Lines"],
  ["showCandleTimer", "Show Candle Timer"],
];

const COLORS: [string, (keyof Appearance)[]][] = [
  ["Background", ["backgroundColor"]],
  ["Scale Text", ["textColor"]],
  ["Grid Lines", ["gridColor"]],
  ["Bull Candle & Wick", ["upColor", "wickUpColor"]],
  ["Bear Candle & Wick", ["downColor", "wickDownColor"]],
];

export function ChartSettingsDialog() {
  const s = useTerminal((st) => st.chartSettings);
  const close = useUi((u) => u.setSettings);
  const update = (next: ChartSettings) => terminal.getState().updateChartSettings(next);
  const setAppearance = (patch: Partial<Appearance>) => update({ ...s, appearance: { ...s.appearance, ...patch, preset: patch.preset ?? "custom" } });

  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, () => close(false));

  return (
    <div className="vx-dialog-backdrop">
      <div className="vx-dialog" role="dialog" aria-modal="true" aria-label="Chart Settings" ref={box}>
        <div className="vx-dialog-head">
          <h2>Chart Settings</h2>
          <button type="button" className="vx-icon-btn" aria-label="Close" onClick={() => close(false)}>
            <X size={16} />
          </button>
        </div>
        <div className="vx-dialog-body">
          <div className="vx-field">
            Timezone (whole app)
            <TimezoneSelect withSearch />
          </div>
          <div className="vx-field">
            Time format
            <div className="vx-row">
              <label className="vx-check">
                <input type="radio" name="vx-hour" checked={!s.hour12} onChange={() => update({ ...s, hour12: false })} /> 24-hour (14:30)
              </label>
              <label className="vx-check">
                <input type="radio" name="vx-hour" checked={s.hour12} onChange={() => update({ ...s, hour12: true })} /> 12-hour (2:30 PM)
              </label>
            </div>
          </div>
          {TOGGLES.map(([k, label]) => (
            <CheckField key={k} label={label} checked={s[k] as boolean} onChange={(v) => update({ ...s, [k]: v })} />
          ))}
          <CheckField label="Show Grid Lines" checked={s.appearance.gridVisible} onChange={(v) => setAppearance({ gridVisible: v, preset: s.appearance.preset })} />
          <div className="vx-field">
            Theme Preset
            <div className="vx-row">
              {(Object.keys(PRESETS) as PresetName[]).map((p) => (
                <button key={p} type="button" className="vx-btn" aria-pressed={s.appearance.preset === p} onClick={() => update({ ...s, appearance: { ...PRESETS[p] } })}>
                  {PRESET_LABELS[p]}
                </button>
              ))}
            </div>
          </div>
          <div className="vx-field">
            Appearance Colors
            <div className="vx-form-grid">
              {COLORS.map(([label, keys]) => (
                <label key={label} className="vx-check">
                  <input
                    type="color"
                    className="vx-swatch"
                    value={toHex(s.appearance[keys[0]] as string)}
                    onChange={(e) => setAppearance(Object.fromEntries(keys.map((k) => [k, e.target.value])) as Partial<Appearance>)}
                  />
                  {label}
                </label>
              ))}
            </div>
          </div>
          <p className="vx-hint">
            Charts by{" "}
            <a href="https://www.tradingview.com/" target="_blank" rel="noreferrer noopener">
              TradingView Lightweight Charts™
            </a>
          </p>
        </div>
        <div className="vx-dialog-foot">
          <button type="button" className="vx-btn" title="Reset chart appearance & defaults" onClick={() => update(defaultChartSettings())}>
            Reset
          </button>
          <button type="button" className="vx-btn vx-btn-primary" onClick={() => close(false)}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}

/** A colour input takes only #rrggbb. */
function toHex(c: string): string {
  if (/^#[0-9a-f]{6}$/i.test(c)) return c;
  if (/^#[0-9a-f]{3}$/i.test(c)) return "#" + [...c.slice(1)].map((x) => x + x).join("");
  return "#000000";
}
