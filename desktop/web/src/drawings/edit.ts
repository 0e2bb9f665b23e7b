// Editing drawings: the undo history of the user's own edits, the clipboard
// form and where a pasted drawing lands, and the saved style templates per tool.
import { canonicalJson } from "../contract/fingerprint";
import { isRecord } from "../contract/storage";
import type { Timeframe } from "../contract/types";
import { TIMEFRAMES } from "../contract/types";
import { DRAWING_TOOLS, defaultStyle, drawingId, isDrawingTool, readDrawing, readStyle, shifted, type Drawing, type DrawingStyle, type DrawingTool } from "./model";

export const HISTORY_LIMIT = 50;

/**
 * One drawing touched by a user's edit: its state before and after (null when
 * absent) and its place in the list that holds it (after the edit for an
 * addition or change, before it for a removal).
 */
export interface DrawingChange {
  id: string;
  before: Drawing | null;
  after: Drawing | null;
  index: number;
}

/** One undo step: only the drawings the user's edit touched, never the whole list. */
export type HistoryStep = DrawingChange[];

export interface History {
  past: HistoryStep[];
  future: HistoryStep[];
}

export const emptyHistory = (): History => ({ past: [], future: [] });

/**
 * The drawings an edit touched, from the list before and after it. The store's
 * edits keep every untouched drawing as the same object, so identity tells
 * them apart.
 */
export function diffLists(before: readonly Drawing[], after: readonly Drawing[]): HistoryStep {
  const old = new Map(before.map((d) => [d.id, d]));
  const kept = new Set<string>();
  const out: HistoryStep = [];
  after.forEach((d, index) => {
    kept.add(d.id);
    const b = old.get(d.id) ?? null;
    if (b !== d) out.push({ id: d.id, before: b, after: d, index });
  });
  before.forEach((d, index) => {
    if (!kept.has(d.id)) out.push({ id: d.id, before: d, after: null, index });
  });
  return out;
}

/** Records a step: the last 50 kept, the redo steps dropped. An edit that touched nothing is no step. */
export function record(h: History, step: HistoryStep): History {
  if (!step.length) return h;
  return { past: [...h.past, step].slice(-HISTORY_LIMIT), future: [] };
}

const sameState = (a: Drawing | null, b: Drawing | null) => a === b || (a !== null && b !== null && canonicalJson(a) === canonicalJson(b));

/**
 * Moves the drawings of a step from one side to the other in the current list,
 * leaving every other drawing as it is now. A drawing that is no longer in the
 * state the step left it in was changed, removed or brought back since by the
 * cloud synchronisation or another window: it keeps that state. That change is
 * newer than the user's edit and was made on purpose elsewhere, and putting
 * our old state over it would push it to the cloud and silently undo the work
 * of another computer. Only the changes that were made come back for the
 * opposite move.
 */
function move(step: HistoryStep, current: readonly Drawing[], back: boolean): { list: Drawing[]; moved: HistoryStep } {
  const list = [...current];
  const moved: HistoryStep = [];
  for (const c of step) {
    const from = back ? c.after : c.before;
    const to = back ? c.before : c.after;
    const at = list.findIndex((d) => d.id === c.id);
    if (!sameState(at < 0 ? null : list[at], from)) continue;
    if (to === null) list.splice(at, 1);
    else if (at < 0) list.splice(Math.min(c.index, list.length), 0, to);
    else list[at] = to;
    moved.push(c);
  }
  return { list, moved };
}

export function undo(h: History, current: readonly Drawing[]): { history: History; list: Drawing[] } | null {
  if (!h.past.length) return null;
  const { list, moved } = move(h.past[h.past.length - 1], current, true);
  return { history: { past: h.past.slice(0, -1), future: moved.length ? [moved, ...h.future] : h.future }, list };
}

export function redo(h: History, current: readonly Drawing[]): { history: History; list: Drawing[] } | null {
  if (!h.future.length) return null;
  const { list, moved } = move(h.future[0], current, false);
  return { history: { past: moved.length ? [...h.past, moved].slice(-HISTORY_LIMIT) : h.past, future: h.future.slice(1) }, list };
}

export const CLIPBOARD_FORMAT = "vantorix/drawing";
export const CLIPBOARD_MAX_BYTES = 64 * 1024;

export function clipboardText(d: Drawing): string {
  return JSON.stringify({ format: CLIPBOARD_FORMAT, version: 1, drawing: d });
}

/** A drawing from pasted text, or null when the text is something else (the ordinary paste goes on). */
export function readClipboard(text: string): Drawing | null {
  if (new TextEncoder().encode(text).length > CLIPBOARD_MAX_BYTES) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(v) || v.format !== CLIPBOARD_FORMAT || v.version !== 1) return null;
  return readDrawing(v.drawing);
}

export interface PasteContext {
  symbol: string;
  timeframe: Timeframe;
  /** The point under the pointer when it is over the chart. */
  pointer: { time: number; price: number } | null;
  /** First and last loaded bar times, and the bar step in seconds. */
  firstBar: number | null;
  lastBar: number | null;
  barStep: number;
  /** The middle of the visible time range and of the pane's prices. */
  centreTime: number;
  centrePrice: number;
}

/** The pasted drawing placed on this chart, as a new drawing of its own. */
export function placePasted(d: Drawing, ctx: PasteContext, now = Date.now(), random = Math.random): Drawing {
  let dt: number;
  let dp: number;
  const outside = ctx.firstBar === null || ctx.lastBar === null || d.p1.time < ctx.firstBar || d.p1.time > ctx.lastBar;
  if (ctx.pointer) {
    dt = ctx.pointer.time - d.p1.time;
    dp = ctx.pointer.price - d.p1.price;
  } else if (d.symbol !== ctx.symbol || outside) {
    dt = ctx.centreTime - d.p1.time;
    dp = ctx.centrePrice - d.p1.price;
  } else {
    dt = 5 * ctx.barStep;
    dp = 0;
  }
  const moved = shifted(d, dt, dp);
  const tfs = new Set([...d.timeframes, ctx.timeframe]);
  const out: Drawing = {
    ...moved,
    id: drawingId(now, random),
    symbol: ctx.symbol,
    createdTimeframe: ctx.timeframe,
    timeframes: TIMEFRAMES.filter((t) => tfs.has(t)),
    locked: false,
  };
  delete out.shared;
  delete out.sharedOffsetSec;
  return out;
}

export const TEMPLATES_KEY = "vantorix:drawing-templates:v1";

export interface SavedTemplate {
  name: string;
  style: Partial<DrawingStyle>;
  account: string | null;
  /**
   * Saved while signed in and not yet confirmed by the cloud: set with the
   * save itself (so a window closed or a rebuild made while the call is out
   * cannot lose it) and cleared when the cloud takes it; until then every
   * synchronisation of that account sends it again.
   */
  pending?: true;
}

export interface ToolTemplates {
  saved: SavedTemplate[];
  defaultStyle?: Partial<DrawingStyle>;
  defaultAccount?: string | null;
  defaultPending?: true;
}

export type Templates = Partial<Record<DrawingTool, ToolTemplates>>;

/** A style without its text: a template never carries a drawing's label. */
export const withoutLabel = (s: Partial<DrawingStyle>): Partial<DrawingStyle> => {
  const { label: _label, ...rest } = s;
  return rest;
};

const byName = (a: SavedTemplate, b: SavedTemplate) => a.name.localeCompare(b.name);

export function readTemplates(raw: unknown): Templates {
  const out: Templates = {};
  if (!isRecord(raw)) return out;
  for (const [tool, v] of Object.entries(raw)) {
    if (!isDrawingTool(tool) || !isRecord(v)) continue;
    const saved = (Array.isArray(v.saved) ? v.saved : [])
      .filter((t): t is Record<string, unknown> => isRecord(t) && typeof t.name === "string" && t.name.trim() !== "" && isRecord(t.style))
      .map((t): SavedTemplate => ({ name: t.name as string, style: withoutLabel(t.style as Partial<DrawingStyle>), account: typeof t.account === "string" ? t.account : null, ...(t.pending === true ? { pending: true } : {}) }))
      .sort(byName);
    const e: ToolTemplates = { saved };
    if (isRecord(v.defaultStyle)) {
      e.defaultStyle = v.defaultStyle as Partial<DrawingStyle>;
      e.defaultAccount = typeof v.defaultAccount === "string" ? v.defaultAccount : null;
      if (v.defaultPending === true) e.defaultPending = true;
    }
    out[tool] = e;
  }
  return out;
}

/** Saves (or replaces) a named style for a tool; the label is not part of a template. */
export function saveTemplate(t: Templates, tool: DrawingTool, name: string, style: DrawingStyle, account: string | null): Templates {
  const cur = t[tool] ?? { saved: [] };
  const saved = [...cur.saved.filter((s) => s.name !== name), { name, style: withoutLabel(style), account, ...(account !== null ? { pending: true as const } : {}) }].sort(byName);
  return { ...t, [tool]: { ...cur, saved } };
}

export function removeTemplate(t: Templates, tool: DrawingTool, name: string): Templates {
  const cur = t[tool];
  if (!cur) return t;
  return { ...t, [tool]: { ...cur, saved: cur.saved.filter((s) => s.name !== name) } };
}

export function setDefaultTemplate(t: Templates, tool: DrawingTool, style: DrawingStyle | null, account: string | null): Templates {
  const cur = { ...(t[tool] ?? { saved: [] }) };
  delete cur.defaultPending;
  if (style) {
    cur.defaultStyle = style;
    cur.defaultAccount = account;
    if (account !== null) cur.defaultPending = true;
  } else {
    delete cur.defaultStyle;
    delete cur.defaultAccount;
  }
  return { ...t, [tool]: cur };
}

/** A new drawing's style: the tool's defaults overlaid with its default style, keeping the default label. */
export function newDrawingStyle(tool: DrawingTool, t: Templates): DrawingStyle {
  const base = defaultStyle(tool);
  const d = t[tool]?.defaultStyle;
  if (!d) return base;
  return { ...readStyle(tool, { ...base, ...d }), label: base.label };
}

export { DRAWING_TOOLS };

/** What Escape does: cancel a staged order, then finish or drop an unfinished drawing (a path of two or more points is finished), then return to the crosshair, then unselect. */
export function escapeStep(state: { staged: boolean; making: { tool: string; points: readonly unknown[] } | null; tool: string; selected: boolean }): "staged" | "finish" | "cancel" | "tool" | "unselect" | null {
  if (state.staged) return "staged";
  if (state.making) return state.making.tool === "PATH" && state.making.points.length >= 2 ? "finish" : "cancel";
  if (state.tool !== "CROSSHAIR") return "tool";
  if (state.selected) return "unselect";
  return null;
}
