import { useEffect, useState } from "react";
import { useTerminal } from "../../store/window";
import { TIMEFRAMES } from "../../contract/types";
import { FONT_SIZES, TOOL_NAMES, fibLevelColor, pointsOf, type Drawing, type DrawingStyle, type Point } from "../model";
import { removeTemplate, saveTemplate, setDefaultTemplate } from "../edit";
import { useDrawings } from "../store";
import { templateMenuOpened } from "../slots";
import { Dialog } from "../../kit/Dialog";

const LINES = new Set(["TRENDLINE", "RAY", "EXTENDED_LINE", "HLINE", "HRAY", "VLINE", "PATH"]);
const FILLED = new Set(["RECTANGLE", "CIRCLE", "TEXT", "FIBONACCI", "PARALLEL_CHANNEL", "REGRESSION"]);

/** The drawing's settings: coordinates, timeframes, line, text, fill, levels, zones, stats and templates. */
export function DrawingSettings() {
  const id = useDrawings((s) => s.settingsId);
  const source = useDrawings((s) => s.drawings.find((d) => d.id === s.settingsId) ?? null);
  const templates = useDrawings((s) => s.templates);
  const account = useTerminal((s) => (s.cloudStatus?.connected ? s.cloudStatus.email : null));
  const [d, setD] = useState<Drawing | null>(source);
  const [name, setName] = useState("");
  const [newLevel, setNewLevel] = useState("");
  useEffect(() => {
    if (id) templateMenuOpened();
  }, [id]);
  useEffect(() => {
    setD(source);
    setName("");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  if (!id || !d) return null;
  const style = (patch: Partial<DrawingStyle>) => setD({ ...d, style: { ...d.style, ...patch } });
  const setPoint = (i: number, patch: Partial<Point>) => {
    const pts = pointsOf(d).map((p, j) => (j === i ? { ...p, ...patch } : p));
    if (d.points) setD({ ...d, points: pts, p1: pts[0] });
    else setD({ ...d, p1: pts[0], ...(pts[1] ? { p2: pts[1] } : {}), ...(pts[2] ? { p3: pts[2] } : {}) });
  };
  const close = () => useDrawings.getState().openDrawingSettings(null);
  const st = d.style;
  const own = templates[d.tool];
  const position = d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION";
  const title = `${TOOL_NAMES[d.tool]} settings`;

  return (
    <Dialog
      label={title}
      onDismiss={close}
      width="min(560px, 94vw)"
      head={<h2>{title}</h2>}
      foot={
        <>
          <button type="button" className="vx-btn" onClick={close}>Cancel</button>
          <button
            type="button"
            className="vx-btn vx-btn-primary"
            onClick={() => {
              const { id: _id, symbol: _s, tool: _t, createdTimeframe: _c, ...rest } = d;
              useDrawings.getState().updateDrawing(d.id, rest);
              close();
            }}
          >
            Ok
          </button>
        </>
      }
    >
      {!d.points && <fieldset className="vx-field">
        <legend>Coordinates</legend>
        {pointsOf(d).map((p, i) => (
          <div key={i} className="vx-row">
            <label className="vx-field">
              <span>Price {i + 1}</span>
              <input className="vx-input" inputMode="decimal" value={String(p.price)} onChange={(e) => Number.isFinite(Number(e.target.value)) && setPoint(i, { price: Number(e.target.value) })} />
            </label>
          </div>
        ))}
      </fieldset>}
      <fieldset className="vx-field">
        <legend>Visibility</legend>
        <div className="vx-row">
          {TIMEFRAMES.map((t) => (
            <label key={t}>
              <input
                type="checkbox"
                aria-label={`Show on ${t}`}
                checked={d.timeframes.includes(t)}
                onChange={(e) => setD({ ...d, timeframes: TIMEFRAMES.filter((x) => (x === t ? e.target.checked : d.timeframes.includes(x))) })}
              />{" "}
              {t}
            </label>
          ))}
        </div>
      </fieldset>
      <fieldset className="vx-field">
        <legend>Line</legend>
        <div className="vx-row">
          <input type="color" aria-label="Line colour" value={st.color} onChange={(e) => style({ color: e.target.value })} />
          <select className="vx-input" aria-label="Line width" value={st.lineWidth} onChange={(e) => style({ lineWidth: Number(e.target.value) })}>
            {[1, 2, 3, 4].map((w) => <option key={w} value={w}>{w}px</option>)}
          </select>
          <select className="vx-input" aria-label="Line style" value={st.lineStyle} onChange={(e) => style({ lineStyle: e.target.value as DrawingStyle["lineStyle"] })}>
            <option value="solid">solid</option>
            <option value="dashed">dashed</option>
            <option value="dotted">dotted</option>
          </select>
          <label className="vx-field">
            <span>Opacity</span>
            <input type="range" min={0.1} max={1} step={0.05} value={st.lineOpacity} onChange={(e) => style({ lineOpacity: Number(e.target.value) })} />
          </label>
        </div>
        {LINES.has(d.tool) && (
          <div className="vx-row">
            <label><input type="checkbox" checked={st.extendLeft} onChange={(e) => style({ extendLeft: e.target.checked })} /> Extend left</label>
            <label><input type="checkbox" checked={st.extendRight} onChange={(e) => style({ extendRight: e.target.checked })} /> Extend right</label>
            <label><input type="checkbox" checked={st.leftEnd === "arrow"} onChange={(e) => style({ leftEnd: e.target.checked ? "arrow" : "normal" })} /> Left arrow</label>
            <label><input type="checkbox" checked={st.rightEnd === "arrow"} onChange={(e) => style({ rightEnd: e.target.checked ? "arrow" : "normal" })} /> Right arrow</label>
            <label><input type="checkbox" checked={st.showPriceLabels} onChange={(e) => style({ showPriceLabels: e.target.checked })} /> Price labels</label>
            <label className="vx-field">
              <span>Stats</span>
              <select className="vx-input" value={st.stats} onChange={(e) => style({ stats: e.target.value as DrawingStyle["stats"] })}>
                <option value="hidden">hidden</option>
                <option value="compact">compact</option>
                <option value="full">full</option>
              </select>
            </label>
          </div>
        )}
      </fieldset>
      <fieldset className="vx-field">
        <legend>Text</legend>
        <div className="vx-row">
          <input className="vx-input" aria-label="Label" maxLength={200} value={st.label} onChange={(e) => style({ label: e.target.value })} />
          <input type="color" aria-label="Text colour" value={st.textColor} onChange={(e) => style({ textColor: e.target.value })} />
          <select className="vx-input" aria-label="Font size" value={st.fontSize} onChange={(e) => style({ fontSize: Number(e.target.value) })}>
            {FONT_SIZES.map((f) => <option key={f} value={f}>{f}</option>)}
          </select>
          <label><input type="checkbox" checked={st.bold} onChange={(e) => style({ bold: e.target.checked })} /> Bold</label>
          <label><input type="checkbox" checked={st.italic} onChange={(e) => style({ italic: e.target.checked })} /> Italic</label>
        </div>
      </fieldset>
      {FILLED.has(d.tool) && (
        <fieldset className="vx-field">
          <legend>Background</legend>
          <div className="vx-row">
            <label><input type="checkbox" checked={st.fillEnabled} onChange={(e) => style({ fillEnabled: e.target.checked })} /> Fill</label>
            <input type="color" aria-label="Fill colour" value={st.fillColor} onChange={(e) => style({ fillColor: e.target.value })} />
            <input type="range" aria-label="Fill opacity" min={0} max={1} step={0.02} value={st.fillOpacity} onChange={(e) => style({ fillOpacity: Number(e.target.value) })} />
            {(d.tool === "RECTANGLE" || d.tool === "PARALLEL_CHANNEL" || d.tool === "REGRESSION") && (
              <label><input type="checkbox" checked={st.showMidline} onChange={(e) => style({ showMidline: e.target.checked })} /> Midline</label>
            )}
          </div>
          {d.tool === "REGRESSION" && <p className="vx-hint">Fitted to the closes between the two points; the outer lines are 2 standard deviations away.</p>}
        </fieldset>
      )}
      {d.tool === "FIBONACCI" && (
        <fieldset className="vx-field">
          <legend>Levels</legend>
          {st.fibLevels.map((l, i) => (
            <div key={i} className="vx-row">
              <label>
                <input type="checkbox" aria-label="Show level" checked={l.visible} onChange={(e) => style({ fibLevels: st.fibLevels.map((x, j) => (j === i ? { ...x, visible: e.target.checked } : x)) })} /> {l.value}
              </label>
              <input type="color" value={l.color} onChange={(e) => style({ fibLevels: st.fibLevels.map((x, j) => (j === i ? { ...x, color: e.target.value } : x)) })} />
              <button type="button" className="vx-btn" onClick={() => style({ fibLevels: st.fibLevels.filter((_, j) => j !== i) })}>Remove level</button>
            </div>
          ))}
          <div className="vx-row">
            <input className="vx-input" inputMode="decimal" value={newLevel} onChange={(e) => setNewLevel(e.target.value)} style={{ width: 80 }} />
            <button
              type="button"
              className="vx-btn"
              onClick={() => {
                const v = Number(newLevel);
                if (newLevel.trim() === "" || !Number.isFinite(v)) return;
                style({ fibLevels: [...st.fibLevels, { value: v, visible: true, color: fibLevelColor(v) }].sort((a, b) => a.value - b.value) });
                setNewLevel("");
              }}
            >
              + Add level
            </button>
          </div>
          <div className="vx-row">
            <label><input type="checkbox" checked={st.fibShowTrendLine} onChange={(e) => style({ fibShowTrendLine: e.target.checked })} /> Levels line</label>
            <label><input type="checkbox" checked={st.fibShowPrices} onChange={(e) => style({ fibShowPrices: e.target.checked })} /> Prices</label>
            <label><input type="checkbox" checked={st.fibReverse} onChange={(e) => style({ fibReverse: e.target.checked })} /> Reverse</label>
            <label className="vx-field"><span>Levels opacity</span><input type="range" min={0} max={1} step={0.02} value={st.fillOpacity} onChange={(e) => style({ fillOpacity: Number(e.target.value) })} /></label>
            <label><input type="checkbox" checked={st.fillEnabled} onChange={(e) => style({ fillEnabled: e.target.checked })} /> Fill between levels</label>
          </div>
        </fieldset>
      )}
      {position && (
        <fieldset className="vx-field">
          <legend>Zones</legend>
          <div className="vx-row">
            <label className="vx-field"><span>Target zone</span><input type="color" value={st.profitColor} onChange={(e) => style({ profitColor: e.target.value })} /></label>
            <label className="vx-field"><span>Stop zone</span><input type="color" value={st.stopColor} onChange={(e) => style({ stopColor: e.target.value })} /></label>
            <label className="vx-field"><span>Zone opacity</span><input type="range" min={0} max={1} step={0.02} value={st.fillOpacity} onChange={(e) => style({ fillOpacity: Number(e.target.value) })} /></label>
            <label className="vx-field">
              <span>Lot size</span>
              <input className="vx-input" aria-label="Lot size" inputMode="decimal" placeholder="0 = points only" value={String(st.positionLots)} onChange={(e) => Number(e.target.value) >= 0 && style({ positionLots: Number(e.target.value) })} />
            </label>
          </div>
          <div className="vx-row">
            <label className="vx-field">
              <span>Stats position</span>
              <select className="vx-input" value={st.statsPosition} onChange={(e) => style({ statsPosition: e.target.value as DrawingStyle["statsPosition"] })}>
                <option value="left">left</option>
                <option value="center">center</option>
                <option value="right">right</option>
              </select>
            </label>
            <label><input type="checkbox" checked={st.alwaysShowStats} onChange={(e) => style({ alwaysShowStats: e.target.checked })} /> Always show stats</label>
          </div>
        </fieldset>
      )}
      <fieldset className="vx-field">
        <legend>Templates</legend>
        <div className="vx-row">
          {(own?.saved ?? []).map((t) => (
            <span key={t.name} className="vx-row">
              <button type="button" className="vx-chip" onClick={() => setD({ ...d, style: { ...d.style, ...t.style } })}>{t.name}</button>
              <button type="button" className="vx-icon-btn" aria-label={`Remove template ${t.name}`} onClick={() => useDrawings.getState().setTemplates(removeTemplate(templates, d.tool, t.name))}>×</button>
            </span>
          ))}
        </div>
        <div className="vx-row">
          <input className="vx-input" aria-label="Template name" placeholder="Template name" maxLength={60} value={name} onChange={(e) => setName(e.target.value)} />
          <button type="button" className="vx-btn" disabled={!name.trim()} onClick={() => useDrawings.getState().setTemplates(saveTemplate(templates, d.tool, name.trim(), d.style, account))}>Save template</button>
          <button type="button" className="vx-btn" onClick={() => useDrawings.getState().setTemplates(setDefaultTemplate(templates, d.tool, d.style, account))}>Use as default</button>
          {own?.defaultStyle && <button type="button" className="vx-btn" onClick={() => useDrawings.getState().setTemplates(setDefaultTemplate(templates, d.tool, null, null))}>Forget default</button>}
        </div>
      </fieldset>
    </Dialog>
  );
}
