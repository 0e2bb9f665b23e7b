// Price lines on the chart that the user can pick and drag: a position's or
// an order's stops, the staged order and alert levels. A line is picked within
// 7 pixels of the pointer; while one is dragged the chart does not scroll.
// They are painted by one series primitive (the line and its title as canvas
// text); their prices on the axis are the chart's own price labels, so that the
// chart keeps them, the Bid and the Ask from covering each other.
import { LineStyle, type IChartApi, type IPriceLine, type ISeriesApi, type SeriesType } from "lightweight-charts";
import { CanvasLayer } from "../kit/canvasLayer";
import { LABEL_H, placeLabels, type LabelBox } from "./labels";

export const PICK_PX = 7;

type Box = { id?: string; top: number; bottom: number; left: number; right: number };

export interface LineDef {
  id: string;
  price: number;
  color: string;
  title: string;
  style?: LineStyle;
  /** Called with the price where a drag ended; a line without it cannot be dragged. */
  onDrop?(price: number): void;
  /** Called while a drag moves (the staged order follows at once). */
  onMove?(price: number): void;
}

/** The nearest draggable line within `px` of a y coordinate. */
export function pickLine<T extends { y: number | null; draggable: boolean }>(lines: readonly T[], y: number, px = PICK_PX): T | null {
  let best: T | null = null;
  let dist = Infinity;
  for (const l of lines) {
    if (!l.draggable || l.y === null) continue;
    const d = Math.abs(l.y - y);
    if (d <= px && d < dist) {
      best = l;
      dist = d;
    }
  }
  return best;
}

const sameLook = (a: LineDef, b: LineDef) => a.price === b.price && a.color === b.color && a.title === b.title && a.style === b.style;

interface Live {
  def: LineDef;
  /** Where the line is drawn: its level, or where a drag holds it. */
  price: number;
}

const DASH: Record<number, number[]> = { [LineStyle.Solid]: [], [LineStyle.Dotted]: [1, 2], [LineStyle.Dashed]: [4, 3], [LineStyle.LargeDashed]: [6, 6], [LineStyle.SparseDotted]: [1, 4] };

export class DragLines {
  private readonly groups = new Map<string, Map<string, Live>>();
  private drag: { live: Live; price: number } | null = null;
  private readonly stops: (() => void)[] = [];
  private readonly layer: CanvasLayer;
  private readonly axis = new Map<Live, IPriceLine>();

  constructor(
    private readonly chart: IChartApi,
    private readonly series: ISeriesApi<SeriesType>,
    private readonly host: HTMLElement,
    private readonly round: () => (price: number) => number,
    /** Price bands whose right edge holds something else (the Bid and Ask tags): the titles keep clear of them by a row. */
    private readonly reserved: () => { low: number; high: number; width: number }[] = () => [],
  ) {
    const down = (e: PointerEvent) => this.onDown(e);
    const move = (e: PointerEvent) => this.onMove(e);
    const up = () => this.onUp();
    this.layer = new CanvasLayer(({ ctx, width, height }) => this.paint(ctx, width, height), "normal");
    series.attachPrimitive(this.layer);
    host.addEventListener("pointerdown", down, true);
    host.addEventListener("mousedown", this.swallow, true);
    window.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    this.stops.push(() => {
      host.removeEventListener("pointerdown", down, true);
      host.removeEventListener("mousedown", this.swallow, true);
      window.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
    });
  }

  /**
   * Replaces one group's lines (positions, orders, staged, alerts). The chart
   * is asked to repaint only when a line appears, goes or looks different: a
   * position whose profit moved hands in the same lines.
   */
  set(group: string, defs: LineDef[]) {
    let g = this.groups.get(group);
    if (!g) this.groups.set(group, (g = new Map()));
    let changed = false;
    const keep = new Set(defs.map((s) => s.id));
    for (const [id, live] of g) {
      if (keep.has(id) || this.drag?.live === live) continue;
      g.delete(id);
      changed = true;
    }
    for (const def of defs) {
      const live = g.get(def.id);
      if (live && this.drag?.live === live) {
        live.def = { ...def, price: this.drag.price };
        continue;
      }
      if (live) {
        if (!sameLook(live.def, def) || live.price !== def.price) changed = true;
        live.def = def;
        live.price = def.price;
      } else {
        g.set(def.id, { def, price: def.price });
        changed = true;
      }
    }
    if (changed) this.redraw();
  }

  /** Repaints the lines and moves their axis labels to where the lines are drawn. */
  private redraw() {
    const lives = new Set(this.lives());
    for (const [live, line] of this.axis) {
      if (lives.has(live)) continue;
      this.series.removePriceLine(line);
      this.axis.delete(live);
    }
    for (const live of lives) {
      const o = { price: live.price, color: live.def.color, axisLabelColor: live.def.color };
      const line = this.axis.get(live);
      if (line) line.applyOptions(o);
      else this.axis.set(live, this.series.createPriceLine({ ...o, lineVisible: false, axisLabelVisible: true, axisLabelTextColor: "#0b1220", title: "" }));
    }
    this.layer.update();
  }

  /** The lines as the page lays them out (tests and the pointer cursor read it). */
  layout(): { id: string; y: number | null; draggable: boolean; live: Live }[] {
    const out = [];
    for (const g of this.groups.values())
      for (const live of g.values()) out.push({ id: live.def.id, y: this.series.priceToCoordinate(live.price), draggable: !!live.def.onDrop, live });
    return out;
  }

  dispose() {
    for (const s of this.stops) s();
    this.groups.clear();
    for (const line of this.axis.values()) this.series.removePriceLine(line);
    this.axis.clear();
    this.series.detachPrimitive(this.layer);
  }

  private lives(): Live[] {
    const out: Live[] = [];
    for (const g of this.groups.values()) for (const l of g.values()) out.push(l);
    return out;
  }

  private paint(ctx: CanvasRenderingContext2D, width: number, height: number) {
    ctx.font = "11px sans-serif";
    const titled: { l: Live; box: LabelBox }[] = [];
    for (const l of this.lives()) {
      const y = this.series.priceToCoordinate(l.price);
      if (y === null) continue;
      const yy = Math.round(y) + 0.5;
      ctx.strokeStyle = l.def.color;
      ctx.lineWidth = 1;
      ctx.setLineDash(DASH[l.def.style ?? LineStyle.Dashed] ?? []);
      ctx.beginPath();
      ctx.moveTo(0, yy);
      ctx.lineTo(width, yy);
      ctx.stroke();
      if (l.def.title && yy >= 0 && yy <= height) titled.push({ l, box: { y: yy, width: ctx.measureText(l.def.title).width + 8 } });
    }
    const reserved: LabelBox[] = [];
    for (const r of this.reserved()) {
      const a = this.series.priceToCoordinate(r.low);
      const b = this.series.priceToCoordinate(r.high);
      if (a !== null && b !== null) reserved.push({ y: (a + b) / 2, width: r.width, height: Math.abs(a - b) + 2 * LABEL_H });
    }
    const places = placeLabels(
      titled.map((t) => t.box),
      reserved,
      height,
    );
    titled.forEach(({ l, box }, i) => {
      const { y, offset } = places[i];
      const right = width - 4 - offset;
      ctx.fillStyle = l.def.color;
      ctx.fillRect(right - box.width, y - LABEL_H / 2, box.width, LABEL_H);
      ctx.fillStyle = "#0b1220";
      ctx.fillText(l.def.title, right - box.width + 4, y + 4);
    });
    this.painted = {
      width,
      height,
      titles: titled.map(({ l, box }, i) => ({ id: l.def.id, top: places[i].y - LABEL_H / 2, bottom: places[i].y + LABEL_H / 2, left: width - 4 - places[i].offset - box.width, right: width - 4 - places[i].offset })),
      kept: reserved.map((r) => ({ top: r.y - (r.height ?? LABEL_H) / 2, bottom: r.y + (r.height ?? LABEL_H) / 2, left: width - 4 - r.width, right: width })),
    };
  }

  /** The pane and where its titles, and the room kept for the Bid and Ask tags, were last painted, in pane pixels (tests read it). */
  painted: { width: number; height: number; titles: Box[]; kept: Box[] } = { width: 0, height: 0, titles: [], kept: [] };

  private swallow = (e: MouseEvent) => {
    if (this.drag) e.stopPropagation();
  };

  private localY(e: PointerEvent): number {
    return e.clientY - this.host.getBoundingClientRect().top;
  }

  private onDown(e: PointerEvent) {
    if (e.button !== 0) return;
    const rect = this.host.getBoundingClientRect();
    // Only the price pane, not the price axis on the right.
    const paneWidth = this.chart.timeScale().width();
    if (e.clientX - rect.left > paneWidth) return;
    const hit = pickLine(this.layout(), this.localY(e));
    if (!hit) return;
    e.stopPropagation();
    e.preventDefault();
    this.drag = { live: hit.live, price: hit.live.def.price };
    this.chart.applyOptions({ handleScroll: false, handleScale: false });
  }

  private onMove(e: PointerEvent) {
    if (!this.drag) {
      const hit = pickLine(this.layout(), this.localY(e));
      this.host.style.cursor = hit ? "ns-resize" : "";
      return;
    }
    const p = this.series.coordinateToPrice(this.localY(e));
    if (p === null) return;
    const price = this.round()(p);
    if (!(price > 0)) return;
    this.drag.price = price;
    this.drag.live.price = price;
    this.redraw();
    this.drag.live.def.onMove?.(price);
  }

  private onUp() {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    this.chart.applyOptions({ handleScroll: true, handleScale: true });
    // The line goes back to the level the terminal reports until it reports the new one.
    if (d.price !== d.live.def.price) d.live.def.onDrop?.(d.price);
    d.live.price = d.live.def.price;
    this.redraw();
  }
}
