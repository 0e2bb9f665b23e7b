import { useEffect, useMemo, useState } from "react";
import { Bell, Eye, EyeOff, Settings, X, Activity } from "lucide-react";
import { openIndicatorAlert } from "../slots";
import { CATALOGUE, MAX_INDICATORS, SESSION_ZONES, defaultIndicator, indicatorName, type Indicator, type SessionDef } from "../model";
import { useIndicators } from "../store";
import { useIndicatorValues } from "../chart";
import "../indicators.css";
import { LengthSource } from "./LengthSource";
import { Dialog } from "../../kit/Dialog";

/** The chart's legend: each indicator with its value and its buttons. */
export function IndicatorLegend() {
  const list = useIndicators((s) => s.indicators);
  const values = useIndicatorValues((s) => s.values);
  if (!list.length) return null;
  return (
    <div className="vx-legend" data-testid="indicator-legend">
      {list.map((ind) => {
        const name = indicatorName(ind);
        return (
          <div key={ind.id} className={`vx-legend-row${ind.visible ? "" : " vx-muted"}`}>
            <span style={{ color: ind.type === "SESSIONS" ? undefined : ind.color }}>{name}</span>
            <span className="vx-legend-value">{values[ind.id] ?? ""}</span>
            <button type="button" className="vx-icon-btn" title="Settings" aria-label={`Settings ${name}`} onClick={() => useIndicators.getState().openIndicatorSettings(ind.id)}>
              <Settings size={12} />
            </button>
            {ind.type !== "SESSIONS" && (
              <button type="button" className="vx-icon-btn" title={`Add alert on ${name}`} aria-label={`Add alert on ${name}`} onClick={() => openIndicatorAlert(ind)}>
                <Bell size={12} />
              </button>
            )}
            <button
              type="button"
              className="vx-icon-btn"
              title={ind.visible ? `Hide ${name}` : `Show ${name}`}
              aria-label={ind.visible ? `Hide ${name}` : `Show ${name}`}
              onClick={() => useIndicators.getState().toggleIndicatorVisible(ind.id)}
            >
              {ind.visible ? <Eye size={12} /> : <EyeOff size={12} />}
            </button>
            <button type="button" className="vx-icon-btn" title={`Remove ${name}`} aria-label={`Remove ${name}`} onClick={() => useIndicators.getState().removeIndicator(ind.id)}>
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

/** The header's "Indicators ( / )" button with the library and settings dialogs; the "/" key opens the library too. */
export function IndicatorsButton() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey) return;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      e.preventDefault();
      useIndicators.getState().setLibraryOpen(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <>
      <button type="button" className="vx-btn" title="Indicators ( / )" aria-label="Indicators" onClick={() => useIndicators.getState().setLibraryOpen(true)}>
        <Activity size={14} /> <span className="vx-btn-label">Indicators</span>
      </button>
      <IndicatorLibrary />
      <IndicatorSettings />
    </>
  );
}

export function IndicatorLibrary() {
  const open = useIndicators((s) => s.libraryOpen);
  const count = useIndicators((s) => s.indicators.length);
  const [query, setQuery] = useState("");
  const [added, setAdded] = useState<string | null>(null);
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    if (open) {
      setQuery("");
      setAdded(null);
      setRefused(false);
    }
  }, [open]);
  if (!open) return null;
  const q = query.trim().toLowerCase();
  const shown = CATALOGUE.filter((c) => !q || [c.name, c.shortName, c.category, c.description].some((t) => t.toLowerCase().includes(q)));
  const full = count >= MAX_INDICATORS;
  return (
    <Dialog
      label="Indicators"
      onDismiss={() => useIndicators.getState().setLibraryOpen(false)}
      width="min(520px, 94vw)"
      head={<h2>Indicators</h2>}
      foot={
        <>
          <span className="vx-hint" data-testid="indicator-footer">
            {added ? `${added} added · ${count} of ${MAX_INDICATORS} on this chart` : `${count} of ${MAX_INDICATORS} indicators on this chart`}
          </span>
          <div className="vx-grow" />
          <button type="button" className="vx-btn vx-btn-primary" onClick={() => useIndicators.getState().setLibraryOpen(false)}>
            Done
          </button>
        </>
      }
    >
      <input className="vx-input" aria-label="Search indicators" placeholder="Search indicators" value={query} autoFocus onChange={(e) => setQuery(e.target.value)} />
      {shown.length === 0 && <p className="vx-muted">No indicator matches “{query}”.</p>}
      <ul className="vx-ind-list">
        {shown.map((c) => (
          <li key={c.type}>
            <button
              type="button"
              className="vx-ind-item"
              onClick={() => {
                if (useIndicators.getState().addIndicator(c.type)) {
                  setAdded(c.shortName);
                  setRefused(false);
                } else setRefused(true);
              }}
            >
              <b>{c.name}</b> <span className="vx-muted">{c.category}</span>
              <span className="vx-hint">{c.description}</span>
            </button>
          </li>
        ))}
      </ul>
      {(refused || full) && <p className="vx-hint" role="status">The chart holds at most {MAX_INDICATORS} indicators. Remove one first to add another.</p>}
    </Dialog>
  );
}

export function IndicatorSettings() {
  const id = useIndicators((s) => s.settingsId);
  const current = useIndicators((s) => s.indicators.find((i) => i.id === s.settingsId) ?? null);
  const [draft, setDraft] = useState<Indicator | null>(current);
  const [tab, setTab] = useState<"inputs" | "style">("inputs");
  useEffect(() => {
    setDraft(current);
    setTab("inputs");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  const name = useMemo(() => (draft ? indicatorName(draft) : ""), [draft]);
  if (!id || !draft) return null;
  const set = (patch: Partial<Indicator>) => setDraft({ ...draft, ...patch } as Indicator);
  const close = () => useIndicators.getState().openIndicatorSettings(null);
  return (
    <Dialog
      label={`${name} settings`}
      onDismiss={close}
      width="min(520px, 94vw)"
      head={<h2>{name} settings</h2>}
      foot={
        <>
          <button type="button" className="vx-btn" onClick={() => setDraft({ ...defaultIndicator(draft.type, draft.id), visible: draft.visible } as Indicator)}>
            Reset to defaults
          </button>
          <div className="vx-grow" />
          <button type="button" className="vx-btn" onClick={close}>Cancel</button>
          <button
            type="button"
            className="vx-btn vx-btn-primary"
            onClick={() => {
              useIndicators.getState().updateIndicator(draft.id, draft);
              close();
            }}
          >
            Ok
          </button>
        </>
      }
    >
      {draft.type === "SESSIONS" ? (
        <SessionsInputs sessions={draft.sessions} onChange={(sessions) => set({ sessions })} />
      ) : (
        <>
          <div className="vx-seg" role="tablist">
            <button type="button" role="tab" aria-pressed={tab === "inputs"} onClick={() => setTab("inputs")}>Inputs</button>
            <button type="button" role="tab" aria-pressed={tab === "style"} onClick={() => setTab("style")}>Style</button>
          </div>
          {tab === "inputs" ? (
            <>
              <LengthSource length={draft.length} source={draft.source} onChange={(p) => set(p)} />
              {draft.type === "RSI" && (
                <div className="vx-row">
                  {(["upperLevel", "middleLevel", "lowerLevel"] as const).map((k) => (
                    <label key={k} className="vx-field">
                      <span>{k === "upperLevel" ? "Upper" : k === "middleLevel" ? "Middle" : "Lower"}</span>
                      <input className="vx-input" inputMode="decimal" value={String(draft[k])} onChange={(e) => set({ [k]: Number(e.target.value) } as Partial<Indicator>)} />
                    </label>
                  ))}
                </div>
              )}
            </>
          ) : (
            <>
              <span className="vx-hint">Line</span>
              <label className="vx-field">
                <span>Line colour</span>
                <input type="color" aria-label="Line colour" value={draft.color} onChange={(e) => set({ color: e.target.value })} />
              </label>
              <label className="vx-field">
                <span>Line width</span>
                <select className="vx-input" aria-label="Line width" value={draft.lineWidth} onChange={(e) => set({ lineWidth: Number(e.target.value) })}>
                  {[1, 2, 3, 4].map((w) => <option key={w} value={w}>{w}px</option>)}
                </select>
              </label>
              {draft.type === "EMA" && (
                <>
                  <label className="vx-field">
                    <span>Line style</span>
                    <select className="vx-input" aria-label="Line style" value={draft.lineStyle} onChange={(e) => set({ lineStyle: e.target.value as "solid" })}>
                      <option value="solid">Solid</option>
                      <option value="dashed">Dashed</option>
                      <option value="dotted">Dotted</option>
                    </select>
                  </label>
                  <label>
                    <input type="checkbox" checked={draft.showPriceLabel} onChange={(e) => set({ showPriceLabel: e.target.checked })} /> Price scale
                  </label>
                </>
              )}
              {draft.type === "RSI" && (
                <>
                  <label><input type="checkbox" checked={draft.showLevels} onChange={(e) => set({ showLevels: e.target.checked })} /> Levels</label>
                  <label><input type="checkbox" checked={draft.showBand} onChange={(e) => set({ showBand: e.target.checked })} /> Band</label>
                </>
              )}
            </>
          )}
        </>
      )}
    </Dialog>
  );
}

function SessionsInputs({ sessions, onChange }: { sessions: SessionDef[]; onChange(s: SessionDef[]): void }) {
  const put = (i: number, patch: Partial<SessionDef>) => onChange(sessions.map((s, j) => (j === i ? { ...s, ...patch } : s)));
  return (
    <div className="vx-sessions">
      {sessions.map((s, i) => (
        <div key={s.id} className="vx-row">
          <input type="checkbox" aria-label={`Show ${s.name}`} checked={s.enabled} onChange={(e) => put(i, { enabled: e.target.checked })} />
          <input className="vx-input" aria-label="Session name" maxLength={24} value={s.name} onChange={(e) => put(i, { name: e.target.value })} style={{ width: 90 }} />
          <input className="vx-input" type="time" aria-label={`${s.name} start`} value={s.start} onChange={(e) => put(i, { start: e.target.value })} />
          <input className="vx-input" type="time" aria-label={`${s.name} end`} value={s.end} onChange={(e) => put(i, { end: e.target.value })} />
          <select className="vx-input" aria-label={`${s.name} time zone`} value={s.timezone} onChange={(e) => put(i, { timezone: e.target.value })}>
            {SESSION_ZONES.map((z) => <option key={z.zone} value={z.zone}>{z.label}</option>)}
          </select>
          <input type="color" aria-label={`${s.name} colour`} value={s.color} onChange={(e) => put(i, { color: e.target.value })} />
        </div>
      ))}
    </div>
  );
}
