import { useState, type ReactNode } from "react";
import { create } from "zustand";
import {
  ArrowUpRight, Circle, Crosshair, Eye, EyeOff, GitCommitHorizontal, Lock, LockOpen, Magnet, Minus, MoveHorizontal, MoveVertical,
  PenLine, Redo2, Ruler, Spline, Square, Trash2, TrendingDown, TrendingUp, Type, Undo2, Waves, Rows3, ChartNoAxesColumn,
  Settings, Palette, ChevronsLeft, ChevronsRight,
} from "lucide-react";
import { useTerminal } from "../../store/window";
import { readText, writeText } from "../../contract/storage";
import { TOOLS, TOOL_NAMES, hotKeyText, type Drawing, type ToolId } from "../model";
import { useDrawings } from "../store";
import { DrawingSettings } from "./DrawingSettings";
import "../drawings.css";

export const TOOLBAR_KEY = "vantorix:chart-toolbar:collapsed";

/** Buttons other features add: to the toolbar (sharing all, cloud sync) and to the selected drawing's bar (sharing one). */
export const useDrawingBarExtras = create<{
  toolbar: { key: string; render(symbol: string): ReactNode }[];
  selected: { key: string; render(d: Drawing): ReactNode }[];
}>()(() => ({ toolbar: [], selected: [] }));
const APPLE = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

const ICONS: Record<ToolId, typeof Crosshair> = {
  CROSSHAIR: Crosshair, HLINE: Minus, HRAY: MoveHorizontal, VLINE: MoveVertical, TRENDLINE: TrendingUp, RAY: ArrowUpRight,
  EXTENDED_LINE: GitCommitHorizontal, PARALLEL_CHANNEL: Rows3, REGRESSION: Waves, PATH: Spline, RECTANGLE: Square, CIRCLE: Circle,
  LONG_POSITION: TrendingUp, SHORT_POSITION: TrendingDown, FIBONACCI: ChartNoAxesColumn, PEN: PenLine, MEASURE: Ruler, TEXT: Type,
};

export function useToolbarCollapsed(): [boolean, (v: boolean) => void] {
  const [collapsed, setCollapsed] = useState(() => readText(TOOLBAR_KEY) === "1");
  return [
    collapsed,
    (v) => {
      setCollapsed(v);
      writeText(TOOLBAR_KEY, v ? "1" : "0");
    },
  ];
}

/** The drawing tools beside the chart, the selected drawing's bar and the settings dialog. */
export function DrawingLayerUi() {
  const [collapsed, setCollapsed] = useToolbarCollapsed();
  const symbol = useTerminal((s) => s.activeSymbol);
  const tool = useDrawings((s) => s.activeTool);
  const magnet = useDrawings((s) => s.magnet);
  const hideAll = useDrawings((s) => s.hideAll);
  const lockAll = useDrawings((s) => s.lockAll);
  const canUndo = useDrawings((s) => s.history.past.length > 0);
  const canRedo = useDrawings((s) => s.history.future.length > 0);
  const count = useDrawings((s) => s.drawings.filter((d) => d.symbol === symbol).length);
  const ds = useDrawings.getState;
  const extras = useDrawingBarExtras((s) => s.toolbar);

  return (
    <>
      {collapsed ? (
        <button type="button" className="vx-icon-btn vx-draw-unfold" title="Show chart toolbar" aria-label="Show chart toolbar" onClick={() => setCollapsed(false)}>
          <ChevronsRight size={14} />
        </button>
      ) : (
        <div className="vx-draw-bar" role="toolbar" aria-label="Chart drawing tools" data-testid="drawing-toolbar">
          {TOOLS.map((t) => {
            const Icon = ICONS[t.id];
            const title = `${t.label} (${hotKeyText(t.key, APPLE)})`;
            return (
              <button key={t.id} type="button" className={`vx-icon-btn${t.id === "SHORT_POSITION" ? " vx-tool-short" : t.id === "LONG_POSITION" ? " vx-tool-long" : ""}`} title={title} aria-label={t.label} aria-pressed={tool === t.id} onClick={() => ds().setActiveTool(t.id)}>
                <Icon size={15} />
              </button>
            );
          })}
          <hr />
          <button type="button" className="vx-icon-btn" title="Magnet Mode (Snap to Candle OHLC)" aria-label="Magnet Mode (Snap to Candle OHLC)" aria-pressed={magnet} onClick={() => ds().toggleMagnet()}>
            <Magnet size={15} />
          </button>
          <button type="button" className="vx-icon-btn" title={hideAll ? "Show All Drawings" : "Hide All Drawings"} aria-label={hideAll ? "Show All Drawings" : "Hide All Drawings"} onClick={() => ds().toggleHideAllDrawings()}>
            {hideAll ? <EyeOff size={15} /> : <Eye size={15} />}
          </button>
          <button type="button" className="vx-icon-btn" title={lockAll ? "Unlock All Drawings" : "Lock All Drawings"} aria-label={lockAll ? "Unlock All Drawings" : "Lock All Drawings"} onClick={() => ds().toggleLockAllDrawings()}>
            {lockAll ? <Lock size={15} /> : <LockOpen size={15} />}
          </button>
          <button type="button" className="vx-icon-btn" title="Undo (Ctrl+Z)" aria-label="Undo (Ctrl+Z)" disabled={!canUndo} onClick={() => ds().undo()}>
            <Undo2 size={15} />
          </button>
          <button type="button" className="vx-icon-btn" title="Redo (Ctrl+Y)" aria-label="Redo (Ctrl+Y)" disabled={!canRedo} onClick={() => ds().redo()}>
            <Redo2 size={15} />
          </button>
          <button type="button" className="vx-icon-btn" title={`Clear ${symbol} drawings`} aria-label={`Clear ${symbol} drawings`} disabled={count === 0} onClick={() => ds().clearDrawingsForSymbol(symbol)}>
            <Trash2 size={15} />
          </button>
          {extras.map((x) => <span key={x.key}>{x.render(symbol)}</span>)}
          <button type="button" className="vx-icon-btn" title="Hide chart toolbar" aria-label="Hide chart toolbar" onClick={() => setCollapsed(true)}>
            <ChevronsLeft size={15} />
          </button>
        </div>
      )}
      <SelectedBar />
      <DrawingSettings />
    </>
  );
}

const SWATCHES = ["#8b5cf6", "#38bdf8", "#facc15", "#22c55e", "#ef4444", "#a855f7", "#e2e8f0"];
const QUICK_TEXTS = ["PDH", "PDL", "Asia High", "Asia Low"];
const LINE_TOOLS = new Set(["HLINE", "HRAY", "VLINE", "TRENDLINE", "RAY", "EXTENDED_LINE"]);

function SelectedBar() {
  const d = useDrawings((s) => s.drawings.find((x) => x.id === s.selectedId) ?? null);
  const hideAll = useDrawings((s) => s.hideAll);
  const extras = useDrawingBarExtras((s) => s.selected);
  if (!d || hideAll) return null;
  const up = (patch: Parameters<ReturnType<typeof useDrawings.getState>["updateDrawing"]>[1]) => useDrawings.getState().updateDrawing(d.id, patch);
  const texty = d.tool === "TEXT" || LINE_TOOLS.has(d.tool);
  return (
    <div className="vx-draw-selected" role="toolbar" aria-label="Selected drawing controls" data-testid="selected-drawing">
      <span className="vx-hint">{TOOL_NAMES[d.tool]}</span>
      {SWATCHES.map((c) => (
        <button key={c} type="button" className="vx-swatch" style={{ background: c }} aria-label={`Colour ${c}`} aria-pressed={d.style.color === c} onClick={() => up({ style: { color: c, ...(d.tool === "TEXT" ? {} : { fillColor: c, textColor: c }) } })} />
      ))}
      <label className="vx-swatch-custom" title="Custom color">
        <Palette size={13} />
        <input type="color" aria-label="Custom color" value={d.style.color} onChange={(e) => up({ style: { color: e.target.value } })} />
      </label>
      <select className="vx-input" aria-label="Line thickness" title="Line thickness" value={d.style.lineWidth} onChange={(e) => up({ style: { lineWidth: Number(e.target.value) } })}>
        {[1, 2, 3, 4].map((w) => <option key={w} value={w}>{w}px</option>)}
      </select>
      <select className="vx-input" aria-label="Line style" title="Line style" value={d.style.lineStyle} onChange={(e) => up({ style: { lineStyle: e.target.value as Drawing["style"]["lineStyle"] } })}>
        <option value="solid">solid</option>
        <option value="dashed">dashed</option>
        <option value="dotted">dotted</option>
      </select>
      {texty && (
        <>
          <input
            className="vx-input"
            aria-label="Drawing text"
            placeholder={d.tool === "TEXT" ? "Annotation..." : "Text (PDH...)"}
            maxLength={200}
            value={d.style.label}
            onChange={(e) => up({ style: { label: e.target.value } })}
            style={{ width: 120 }}
          />
          {d.tool !== "TEXT" && QUICK_TEXTS.map((t) => (
            <button key={t} type="button" className="vx-chip" onClick={() => up({ style: { label: t } })}>{t}</button>
          ))}
        </>
      )}
      <button type="button" className="vx-icon-btn" title="Settings (double-click the drawing)" aria-label="Settings (double-click the drawing)" onClick={() => useDrawings.getState().openDrawingSettings(d.id)}>
        <Settings size={14} />
      </button>
      {extras.map((x) => <span key={x.key}>{x.render(d)}</span>)}
      <button type="button" className="vx-icon-btn" title={d.locked ? "Unlock drawing" : "Lock drawing position"} aria-label={d.locked ? "Unlock drawing" : "Lock drawing position"} onClick={() => up({ locked: !d.locked })}>
        {d.locked ? <Lock size={14} /> : <LockOpen size={14} />}
      </button>
      <button type="button" className="vx-icon-btn" title="Delete drawing (Del)" aria-label="Delete drawing (Del)" onClick={() => useDrawings.getState().removeDrawing(d.id)}>
        <Trash2 size={14} />
      </button>
    </div>
  );
}
