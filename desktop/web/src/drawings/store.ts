// The window's drawings of every symbol, their undo history, the active tool
// and the chart-wide switches. The list is written 400 ms after the last
// change (at once when the page hides); another window's write reloads it
// here unless a write of ours is pending.
import { create } from "zustand";
import { readJson, writeJson } from "../contract/storage";
import type { SymbolInfo, Tick } from "../contract/types";
import { draftAction } from "../trading/sizing";
import type { OrderDraft } from "../trading/store";
import { DRAWINGS_KEY, readDrawings, type Drawing, type DrawingStyle, type ToolId } from "./model";
import { TEMPLATES_KEY, diffLists, emptyHistory, readTemplates, record, redo, undo, type History, type Templates } from "./edit";

export const WRITE_DELAY_MS = 400;
export const MAX_SHARED = 1000;

export type DrawingPatch = Partial<Pick<Drawing, "p1" | "p2" | "p3" | "points" | "locked" | "timeframes" | "shared" | "sharedOffsetSec">> & { style?: Partial<DrawingStyle> };

export interface DrawingsState {
  drawings: Drawing[];
  selectedId: string | null;
  activeTool: ToolId;
  magnet: boolean;
  hideAll: boolean;
  lockAll: boolean;
  history: History;
  templates: Templates;
  settingsId: string | null;
  addDrawing(d: Drawing): void;
  selectDrawing(id: string | null): void;
  updateDrawing(id: string, patch: DrawingPatch, recordHistory?: boolean): void;
  restoreDrawing(d: Drawing): void;
  /** One history step for a finished drag, from the drawing as it was before the drag began. */
  commitDrawingEdit(before: Drawing): void;
  removeDrawing(id: string): void;
  clearDrawingsForSymbol(symbol: string): void;
  /** Shares or unshares the symbol's drawings; returns how many could not be shared. */
  setSymbolDrawingsShared(symbol: string, shared: boolean, offsetSec: number): number;
  undo(): void;
  redo(): void;
  openDrawingSettings(id: string | null): void;
  setActiveTool(t: ToolId): void;
  toggleMagnet(): void;
  toggleHideAllDrawings(): void;
  toggleLockAllDrawings(): void;
  setTemplates(t: Templates): void;
  reload(): void;
  flush(): void;
}

/** Whatever turns a position drawing into the ticket's draft (set by the window). */
let draftSink: ((d: Drawing) => void) | null = null;
export function onPositionDrawing(fn: (d: Drawing) => void) {
  draftSink = fn;
}

/** The order draft of a long or short position drawing. */
export function positionDraft(d: Drawing, tick: Tick | undefined, info: SymbolInfo | undefined, nonce: number): OrderDraft | null {
  if ((d.tool !== "LONG_POSITION" && d.tool !== "SHORT_POSITION") || !d.p2 || !d.p3) return null;
  const side = d.tool === "LONG_POSITION" ? "BUY" : "SELL";
  const point = info && info.point > 0 ? info.point : 0.01;
  return { symbol: d.symbol, side, action: draftAction(side, d.p1.price, tick, point), entryPrice: d.p1.price, tp: d.p2.price, sl: d.p3.price, sourceDrawingId: d.id, nonce, stage: false };
}

let timer: ReturnType<typeof setTimeout> | null = null;

export const useDrawings = create<DrawingsState>()((set, get) => {
  const write = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    writeJson(DRAWINGS_KEY, get().drawings);
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(write, WRITE_DELAY_MS);
  };
  const change = (drawings: Drawing[], recordIt = true, extra: Partial<DrawingsState> = {}) => {
    const before = get().drawings;
    set({ drawings, ...(recordIt ? { history: record(get().history, diffLists(before, drawings)) } : {}), ...extra });
    schedule();
  };
  const touched = (d: Drawing | undefined) => {
    if (d && (d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION")) draftSink?.(d);
  };

  return {
    drawings: readDrawings(readJson(DRAWINGS_KEY)),
    selectedId: null,
    activeTool: "CROSSHAIR",
    magnet: false,
    hideAll: false,
    lockAll: false,
    history: emptyHistory(),
    templates: readTemplates(readJson(TEMPLATES_KEY)),
    settingsId: null,

    addDrawing(d) {
      change([...get().drawings, d], true, { selectedId: d.id });
      touched(d);
    },
    selectDrawing(id) {
      set({ selectedId: id });
      touched(get().drawings.find((d) => d.id === id));
    },
    updateDrawing(id, patch, recordHistory = true) {
      let changed: Drawing | undefined;
      const list = get().drawings.map((d) => {
        if (d.id !== id) return d;
        const { style, ...rest } = patch;
        changed = { ...d, ...rest, style: style ? { ...d.style, ...style } : d.style };
        if (rest.shared === false) {
          delete changed.shared;
          delete changed.sharedOffsetSec;
        }
        return changed;
      });
      if (!changed) return;
      change(list, recordHistory);
      touched(changed);
    },
    restoreDrawing(d) {
      const list = get().drawings;
      change(list.some((x) => x.id === d.id) ? list.map((x) => (x.id === d.id ? d : x)) : [...list, d]);
    },
    commitDrawingEdit(before) {
      // Only the dragged drawing: whatever the cloud or another window changed
      // during the drag is not the user's edit.
      const index = get().drawings.findIndex((d) => d.id === before.id);
      if (index < 0) return;
      const after = get().drawings[index];
      set({ history: record(get().history, [{ id: before.id, before, after, index }]) });
      schedule();
    },
    removeDrawing(id) {
      if (!get().drawings.some((d) => d.id === id)) return;
      change(
        get().drawings.filter((d) => d.id !== id),
        true,
        get().selectedId === id ? { selectedId: null } : {},
      );
    },
    clearDrawingsForSymbol(symbol) {
      change(get().drawings.filter((d) => d.symbol !== symbol), true, { selectedId: null });
    },
    setSymbolDrawingsShared(symbol, shared, offsetSec) {
      let count = get().drawings.filter((d) => d.shared).length;
      let refused = 0;
      const list = get().drawings.map((d) => {
        if (d.symbol !== symbol) return d;
        if (!shared) {
          if (!d.shared) return d;
          const { shared: _s, sharedOffsetSec: _o, ...rest } = d;
          return rest as Drawing;
        }
        if (d.shared) return d;
        if (count >= MAX_SHARED) {
          refused++;
          return d;
        }
        count++;
        return { ...d, shared: true, sharedOffsetSec: offsetSec };
      });
      change(list);
      return refused;
    },
    undo() {
      const u = undo(get().history, get().drawings);
      if (!u) return;
      set({ drawings: u.list, history: u.history, selectedId: null });
      schedule();
    },
    redo() {
      const r = redo(get().history, get().drawings);
      if (!r) return;
      set({ drawings: r.list, history: r.history, selectedId: null });
      schedule();
    },
    openDrawingSettings(id) {
      set({ settingsId: id });
    },
    setActiveTool(t) {
      set({ activeTool: t });
    },
    toggleMagnet() {
      set({ magnet: !get().magnet });
    },
    toggleHideAllDrawings() {
      const hideAll = !get().hideAll;
      set(hideAll ? { hideAll, selectedId: null } : { hideAll });
    },
    toggleLockAllDrawings() {
      set({ lockAll: !get().lockAll });
    },
    setTemplates(t) {
      set({ templates: t });
      writeJson(TEMPLATES_KEY, t);
    },
    reload() {
      if (timer) return;
      const drawings = readDrawings(readJson(DRAWINGS_KEY));
      const sel = get().selectedId;
      set({ drawings, selectedId: sel && drawings.some((d) => d.id === sel) ? sel : null });
    },
    flush() {
      if (timer) write();
    },
  };
});

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === DRAWINGS_KEY) useDrawings.getState().reload();
    if (e.key === TEMPLATES_KEY) useDrawings.setState({ templates: readTemplates(readJson(TEMPLATES_KEY)) });
  });
  window.addEventListener("pagehide", () => useDrawings.getState().flush());
}
