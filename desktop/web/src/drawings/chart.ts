// The drawings on a chart: painted on one canvas layer of the price pane, and
// the pointer and keys that make, pick, move and edit them.
import type { IChartApi, ISeriesApi, Logical, SeriesType } from "lightweight-charts";
import { terminal } from "../store/window";
import { seriesKey } from "../contract/rates";
import { TIMEFRAME_SECONDS, type Bar } from "../contract/types";
import { moneyAt, precisionOf } from "../trading/sizing";
import { useTrading } from "../trading/store";
import { chartPointer } from "../trading/overlays";
import { CanvasLayer, dash, withAlpha, type LayerScope } from "../kit/canvasLayer";
import { clipboardText, escapeStep, newDrawingStyle, placePasted, readClipboard } from "./edit";
import { cachedRegression, wantsOlderBars, indexToTime, lineStats, positionTexts, rulerLabel, snapToBar, timeToIndex } from "./geometry";
import { TOOLS, drawingId, isDrawingTool, pointsOf, shifted, visibleOn, type Drawing, type DrawingTool, type Point } from "./model";
import { onPositionDrawing, positionDraft, useDrawings } from "./store";
import { foreignDrawings, onForeignDrawings } from "./slots";
import { backtest } from "../backtest/window";
import { isActive } from "../backtest/store";

const HIT_PX = 6;
const HANDLE_PX = 8;

interface Ctx {
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  bars: Bar[];
  times: number[];
  step: number;
}

type Shape =
  | { kind: "seg"; x1: number; y1: number; x2: number; y2: number }
  | { kind: "box"; x: number; y: number; w: number; h: number }
  | { kind: "ring"; x: number; y: number; r: number };

function context(chart: IChartApi, series: ISeriesApi<SeriesType>): Ctx {
  const s = terminal.getState();
  const bars = s.barsByKey[seriesKey(s.activeSymbol, s.timeframe)] ?? [];
  return { chart, series, bars, times: bars.map((b) => b.time), step: TIMEFRAME_SECONDS[s.timeframe] };
}

function xOf(c: Ctx, t: number): number | null {
  const i = timeToIndex(c.times, t, c.step);
  return i === null ? null : c.chart.timeScale().logicalToCoordinate(i as Logical);
}

function yOf(c: Ctx, p: number): number | null {
  return c.series.priceToCoordinate(p);
}

function pointAt(c: Ctx, x: number, y: number): Point | null {
  const l = c.chart.timeScale().coordinateToLogical(x);
  const price = c.series.coordinateToPrice(y);
  if (l === null || price === null) return null;
  const time = indexToTime(c.times, l, c.step);
  return time === null ? null : { time: Math.round(time), price };
}

const clip = (x1: number, y1: number, x2: number, y2: number, width: number, left: boolean, right: boolean) => {
  if (x1 === x2) return { x1, y1, x2, y2 };
  const k = (y2 - y1) / (x2 - x1);
  const dir = x2 > x1 ? 1 : -1;
  const out = { x1, y1, x2, y2 };
  if (right) {
    const xe = dir > 0 ? width : 0;
    out.x2 = xe;
    out.y2 = y1 + k * (xe - x1);
  }
  if (left) {
    const xs = dir > 0 ? 0 : width;
    out.x1 = xs;
    out.y1 = y1 + k * (xs - x1);
  }
  return out;
};

/** A drawing in screen space: the shapes its hit test and painting share. */
function shapesOf(c: Ctx, d: Drawing, width: number): Shape[] {
  const pts = pointsOf(d).map((p) => ({ x: xOf(c, p.time), y: yOf(c, p.price) }));
  if (pts.some((p) => p.x === null || p.y === null)) {
    if (d.tool !== "HLINE" || pts[0].y === null) return [];
  }
  const P = pts as { x: number; y: number }[];
  switch (d.tool) {
    case "HLINE":
      return [{ kind: "seg", x1: 0, y1: P[0].y, x2: width, y2: P[0].y }];
    case "HRAY":
      return [{ kind: "seg", x1: P[0].x, y1: P[0].y, x2: width, y2: P[0].y }];
    case "VLINE":
      return [{ kind: "seg", x1: P[0].x, y1: -1e4, x2: P[0].x, y2: 1e4 }];
    case "TRENDLINE":
    case "RAY":
    case "EXTENDED_LINE": {
      if (P.length < 2) return [];
      const ext = d.tool === "RAY" ? { l: false, r: true } : { l: d.style.extendLeft, r: d.style.extendRight };
      return [{ kind: "seg", ...clip(P[0].x, P[0].y, P[1].x, P[1].y, width, ext.l, ext.r) }];
    }
    case "PARALLEL_CHANNEL": {
      if (P.length < 2) return [];
      const off = P.length > 2 && d.p3 ? (yOf(c, d.p1.price + (d.p3.price - d.p1.price)) ?? P[0].y) - P[0].y : 0;
      return [
        { kind: "seg", x1: P[0].x, y1: P[0].y, x2: P[1].x, y2: P[1].y },
        { kind: "seg", x1: P[0].x, y1: P[0].y + off, x2: P[1].x, y2: P[1].y + off },
      ];
    }
    case "REGRESSION": {
      if (!d.p2) return [];
      const r = cachedRegression(c.bars, d.p1.time, d.p2.time);
      if (!r) return [];
      const xa = xOf(c, r.startTime);
      const xb = xOf(c, r.endTime);
      const out: Shape[] = [];
      for (const k of [0, 2, -2]) {
        const ya = yOf(c, r.startPrice + k * r.deviation);
        const yb = yOf(c, r.endPrice + k * r.deviation);
        if (xa !== null && xb !== null && ya !== null && yb !== null) out.push({ kind: "seg", x1: xa, y1: ya, x2: xb, y2: yb });
      }
      return out;
    }
    case "PATH":
    case "PEN": {
      const out: Shape[] = [];
      for (let i = 1; i < P.length; i++) out.push({ kind: "seg", x1: P[i - 1].x, y1: P[i - 1].y, x2: P[i].x, y2: P[i].y });
      return out;
    }
    case "RECTANGLE":
    case "FIBONACCI":
      if (P.length < 2) return [];
      return [{ kind: "box", x: Math.min(P[0].x, P[1].x), y: Math.min(P[0].y, P[1].y), w: Math.abs(P[1].x - P[0].x), h: Math.abs(P[1].y - P[0].y) }];
    case "CIRCLE":
      if (P.length < 2) return [];
      return [{ kind: "ring", x: P[0].x, y: P[0].y, r: Math.hypot(P[1].x - P[0].x, P[1].y - P[0].y) }];
    case "LONG_POSITION":
    case "SHORT_POSITION": {
      if (P.length < 3) return [];
      const x1 = P[0].x;
      const x2 = Math.max(P[1].x, P[2].x, x1 + 20);
      return [
        { kind: "box", x: x1, y: Math.min(P[0].y, P[1].y), w: x2 - x1, h: Math.abs(P[1].y - P[0].y) },
        { kind: "box", x: x1, y: Math.min(P[0].y, P[2].y), w: x2 - x1, h: Math.abs(P[2].y - P[0].y) },
      ];
    }
    case "TEXT": {
      const w = Math.max(40, d.style.label.length * d.style.fontSize * 0.6 + 12);
      return [{ kind: "box", x: P[0].x, y: P[0].y - d.style.fontSize - 8, w, h: d.style.fontSize + 8 }];
    }
  }
}

function distToSeg(px: number, py: number, s: { x1: number; y1: number; x2: number; y2: number }): number {
  const dx = s.x2 - s.x1;
  const dy = s.y2 - s.y1;
  const len = dx * dx + dy * dy;
  const t = len ? Math.max(0, Math.min(1, ((px - s.x1) * dx + (py - s.y1) * dy) / len)) : 0;
  return Math.hypot(px - (s.x1 + t * dx), py - (s.y1 + t * dy));
}

function hits(shapes: Shape[], x: number, y: number, filled: boolean): boolean {
  for (const s of shapes) {
    if (s.kind === "seg" && distToSeg(x, y, s) <= HIT_PX) return true;
    if (s.kind === "box") {
      const inside = x >= s.x - HIT_PX && x <= s.x + s.w + HIT_PX && y >= s.y - HIT_PX && y <= s.y + s.h + HIT_PX;
      const onEdge = inside && (Math.abs(x - s.x) <= HIT_PX || Math.abs(x - s.x - s.w) <= HIT_PX || Math.abs(y - s.y) <= HIT_PX || Math.abs(y - s.y - s.h) <= HIT_PX);
      if (filled ? inside : onEdge) return true;
    }
    if (s.kind === "ring" && (filled ? Math.hypot(x - s.x, y - s.y) <= s.r + HIT_PX : Math.abs(Math.hypot(x - s.x, y - s.y) - s.r) <= HIT_PX)) return true;
  }
  return false;
}

function text(ctx: CanvasRenderingContext2D, t: string, x: number, y: number, color: string, size = 11, bold = false, italic = false) {
  ctx.font = `${italic ? "italic " : ""}${bold ? "bold " : ""}${size}px sans-serif`;
  ctx.fillStyle = color;
  ctx.fillText(t, x, y);
}

function arrowHead(ctx: CanvasRenderingContext2D, x1: number, y1: number, x2: number, y2: number, size: number) {
  const a = Math.atan2(y2 - y1, x2 - x1);
  ctx.beginPath();
  ctx.moveTo(x2, y2);
  ctx.lineTo(x2 - size * Math.cos(a - 0.45), y2 - size * Math.sin(a - 0.45));
  ctx.moveTo(x2, y2);
  ctx.lineTo(x2 - size * Math.cos(a + 0.45), y2 - size * Math.sin(a + 0.45));
  ctx.stroke();
}

function paintDrawing(c: Ctx, s: LayerScope, d: Drawing, selected: boolean, hovered = false) {
  const { ctx, width } = s;
  const st = d.style;
  const shapes = shapesOf(c, d, width);
  if (!shapes.length) return;
  const prec = precisionOf(d.symbol, terminal.getState().symbolInfos[d.symbol]);
  ctx.lineWidth = st.lineWidth;
  ctx.strokeStyle = withAlpha(st.color, st.lineOpacity);
  dash(ctx, st.lineStyle, st.lineWidth);
  const stroke = (sh: Shape) => {
    ctx.beginPath();
    if (sh.kind === "seg") {
      ctx.moveTo(sh.x1, sh.y1);
      ctx.lineTo(sh.x2, sh.y2);
    } else if (sh.kind === "box") ctx.rect(sh.x, sh.y, sh.w, sh.h);
    else ctx.arc(sh.x, sh.y, sh.r, 0, Math.PI * 2);
    ctx.stroke();
  };

  switch (d.tool) {
    case "RECTANGLE":
    case "CIRCLE": {
      const sh = shapes[0];
      if (st.fillEnabled) {
        ctx.fillStyle = withAlpha(st.fillColor, st.fillOpacity);
        ctx.beginPath();
        if (sh.kind === "box") ctx.rect(sh.x, sh.y, sh.w, sh.h);
        else if (sh.kind === "ring") ctx.arc(sh.x, sh.y, sh.r, 0, Math.PI * 2);
        ctx.fill();
      }
      stroke(sh);
      if (sh.kind === "box" && st.showMidline) stroke({ kind: "seg", x1: sh.x, y1: sh.y + sh.h / 2, x2: sh.x + sh.w, y2: sh.y + sh.h / 2 });
      if (st.label && sh.kind === "box") text(ctx, st.label, st.textHAlign === "left" ? sh.x + 4 : sh.x + sh.w / 2 - (st.label.length * st.fontSize * 0.3), sh.y + st.fontSize + 2, st.textColor, st.fontSize, st.bold, st.italic);
      break;
    }
    case "PARALLEL_CHANNEL":
    case "REGRESSION": {
      const [a, b, e] = shapes as { x1: number; y1: number; x2: number; y2: number }[];
      const outerA = d.tool === "REGRESSION" ? b : a;
      const outerB = d.tool === "REGRESSION" ? e : b;
      if (st.fillEnabled && outerA && outerB) {
        ctx.fillStyle = withAlpha(st.fillColor, st.fillOpacity);
        ctx.beginPath();
        ctx.moveTo(outerA.x1, outerA.y1);
        ctx.lineTo(outerA.x2, outerA.y2);
        ctx.lineTo(outerB.x2, outerB.y2);
        ctx.lineTo(outerB.x1, outerB.y1);
        ctx.closePath();
        ctx.fill();
      }
      for (const sh of shapes) stroke(sh);
      if (d.tool === "PARALLEL_CHANNEL" && st.showMidline && a && b) {
        dash(ctx, "dashed", 1);
        stroke({ kind: "seg", x1: a.x1, y1: (a.y1 + b.y1) / 2, x2: a.x2, y2: (a.y2 + b.y2) / 2 });
      }
      break;
    }
    case "FIBONACCI": {
      const box = shapes[0] as { x: number; y: number; w: number; h: number };
      if (!d.p2) break;
      const [from, to] = st.fibReverse ? [d.p2.price, d.p1.price] : [d.p1.price, d.p2.price];
      if (st.fibShowTrendLine) {
        dash(ctx, "dashed", 1);
        const x1 = xOf(c, d.p1.time)!;
        const x2 = xOf(c, d.p2.time)!;
        stroke({ kind: "seg", x1, y1: yOf(c, d.p1.price)!, x2, y2: yOf(c, d.p2.price)! });
      }
      if (!st.fibShowLevels) break;
      dash(ctx, "solid", 1);
      for (const l of st.fibLevels) {
        if (!l.visible) continue;
        const price = to + (from - to) * l.value;
        const y = yOf(c, price);
        if (y === null) continue;
        ctx.strokeStyle = l.color;
        stroke({ kind: "seg", x1: box.x, y1: y, x2: box.x + box.w, y2: y });
        const label = st.fibShowPrices ? `${l.value} (${price.toFixed(prec.digits)})` : `${l.value}`;
        text(ctx, label, box.x + 2, y - 2, l.color);
      }
      break;
    }
    case "LONG_POSITION":
    case "SHORT_POSITION": {
      if (!d.p2 || !d.p3) break;
      const [target, stop] = shapes as { x: number; y: number; w: number; h: number }[];
      ctx.fillStyle = withAlpha(st.profitColor, st.fillOpacity);
      ctx.fillRect(target.x, target.y, target.w, target.h);
      ctx.fillStyle = withAlpha(st.stopColor, st.fillOpacity);
      ctx.fillRect(stop.x, stop.y, stop.w, stop.h);
      const long = d.tool === "LONG_POSITION";
      const tick = terminal.ticks.latest(d.symbol);
      const price = tick ? (long ? tick.bid : tick.ask) : null;
      const lo = Math.min(d.p2.price, d.p3.price);
      const hi = Math.max(d.p2.price, d.p3.price);
      const yEntry = yOf(c, d.p1.price)!;
      if (price !== null && price > lo && price < hi) {
        const yNow = yOf(c, price);
        const win = (price - d.p1.price) * (long ? 1 : -1) >= 0;
        if (yNow !== null) {
          ctx.fillStyle = withAlpha(win ? st.profitColor : st.stopColor, Math.min(1, st.fillOpacity + 0.14));
          ctx.fillRect(target.x, Math.min(yEntry, yNow), target.w, Math.abs(yNow - yEntry));
        }
      }
      dash(ctx, "solid", 1);
      stroke({ kind: "seg", x1: target.x, y1: yEntry, x2: target.x + target.w, y2: yEntry });
      if (st.stats !== "hidden" && (st.alwaysShowStats || selected || hovered)) {
        const info = terminal.getState().symbolInfos[d.symbol];
        const t = positionTexts({
          long,
          entry: d.p1.price,
          target: d.p2.price,
          stop: d.p3.price,
          lots: st.positionLots,
          price,
          prec,
          full: st.stats === "full",
          moneyAt: info ? (p: number) => moneyAt(long ? "BUY" : "SELL", d.p1.price, p, st.positionLots, info.tickSize, info.tickValue) : null,
        });
        const x = target.x + 4;
        text(ctx, t.target, x, yOf(c, d.p2.price)! + (d.p2.price > d.p1.price ? 14 : -4), "#e2e8f0");
        text(ctx, t.stop, x, yOf(c, d.p3.price)! + (d.p3.price > d.p1.price ? 14 : -4), "#e2e8f0");
        text(ctx, t.summary, x, yEntry - 4, "#e2e8f0");
      }
      break;
    }
    case "TEXT": {
      const box = shapes[0] as { x: number; y: number; w: number; h: number };
      if (st.fillEnabled) {
        ctx.fillStyle = withAlpha(st.fillColor, st.fillOpacity);
        ctx.fillRect(box.x, box.y, box.w, box.h);
      }
      if (st.textBorder) {
        ctx.strokeStyle = withAlpha(st.color, st.lineOpacity);
        ctx.lineWidth = 1;
        ctx.strokeRect(box.x, box.y, box.w, box.h);
      }
      text(ctx, st.label, box.x + 6, box.y + box.h - 5, st.textColor, st.fontSize, st.bold, st.italic);
      break;
    }
    default: {
      for (const sh of shapes) stroke(sh);
      if (shapes.length === 1 && shapes[0].kind === "seg" && (st.leftEnd === "arrow" || st.rightEnd === "arrow")) {
        const s0 = shapes[0];
        ctx.setLineDash([]);
        if (st.rightEnd === "arrow") arrowHead(ctx, s0.x1, s0.y1, s0.x2, s0.y2, 6 + 2 * st.lineWidth);
        if (st.leftEnd === "arrow") arrowHead(ctx, s0.x2, s0.y2, s0.x1, s0.y1, 6 + 2 * st.lineWidth);
      }
      const seg = shapes[0] as { x1: number; y1: number; x2: number; y2: number };
      if ((d.tool === "HLINE" || d.tool === "HRAY") && st.showPriceLabels) text(ctx, d.p1.price.toFixed(prec.digits), Math.max(seg.x1, 0) + 4, seg.y1 - 4, st.color);
      if (st.label && seg) text(ctx, st.label, (seg.x1 + seg.x2) / 2, (seg.y1 + seg.y2) / 2 - 6, st.textColor, st.fontSize, st.bold, st.italic);
      if (st.stats !== "hidden" && d.p2 && (d.tool === "TRENDLINE" || d.tool === "RAY" || d.tool === "EXTENDED_LINE")) {
        const bars = Math.round(Math.abs((timeToIndex(c.times, d.p2.time, c.step) ?? 0) - (timeToIndex(c.times, d.p1.time, c.step) ?? 0)));
        const angle = (Math.atan2(-(seg.y2 - seg.y1), seg.x2 - seg.x1) * 180) / Math.PI;
        lineStats(d.p1, d.p2, prec, bars, st.stats === "full", angle).forEach((l, i) => text(ctx, l, xOf(c, d.p2!.time)! + 6, yOf(c, d.p2!.price)! + 12 * i, st.textColor));
      }
    }
  }
  if (selected) {
    ctx.setLineDash([]);
    for (const p of pointsOf(d)) {
      const x = xOf(c, p.time);
      const y = yOf(c, p.price);
      if (x === null || y === null) continue;
      ctx.fillStyle = "#0f172a";
      ctx.strokeStyle = st.color;
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(x, y, 4, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
    }
  }
}

interface Making {
  tool: DrawingTool;
  points: Point[];
  /** The pointer's point while it moves. */
  hover: Point | null;
  pen: boolean;
}

interface Dragging {
  id: string;
  handle: number | null;
  start: Point;
  original: Drawing;
  moved: boolean;
}

const isTyping = (t: EventTarget | null) => {
  const el = t as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
};

export function attachDrawings(chart: IChartApi, series: ISeriesApi<SeriesType>, host: HTMLElement): () => void {
  let making: Making | null = null;
  let dragging: Dragging | null = null;
  let ruler: { a: Point; b: Point } | null = null;
  let rulerActive = false;
  let hoverId: string | null = null;

  const layer = new CanvasLayer((s) => {
    const c = context(chart, series);
    const st = terminal.getState();
    const ds = useDrawings.getState();
    for (const d of ds.drawings) if (visibleOn(d, st.activeSymbol, st.timeframe, ds.hideAll)) paintDrawing(c, s, d, d.id === ds.selectedId, d.id === hoverId);
    if (!ds.hideAll) for (const d of foreignDrawings()) paintDrawing(c, s, d, false, false);
    if (making && making.points.length) {
      const pts = making.hover && !making.pen ? [...making.points, making.hover] : making.points;
      const draft = buildDrawing(making.tool, pts, "preview");
      if (draft) paintDrawing(c, s, draft, true);
    }
    if (ruler) {
      const ax = xOf(c, ruler.a.time);
      const ay = yOf(c, ruler.a.price);
      const bx = xOf(c, ruler.b.time);
      const by = yOf(c, ruler.b.price);
      if (ax !== null && ay !== null && bx !== null && by !== null) {
        const prec = precisionOf(st.activeSymbol, st.symbolInfos[st.activeSymbol]);
        const bars = Math.round(Math.abs((timeToIndex(c.times, ruler.b.time, c.step) ?? 0) - (timeToIndex(c.times, ruler.a.time, c.step) ?? 0)));
        const lab = rulerLabel(ruler.a, ruler.b, prec, bars);
        s.ctx.fillStyle = withAlpha(lab.color, 0.15);
        s.ctx.fillRect(Math.min(ax, bx), Math.min(ay, by), Math.abs(bx - ax), Math.abs(by - ay));
        text(s.ctx, lab.text, bx + 6, by, lab.color, 12, true);
      }
    }
  });
  series.attachPrimitive(layer);
  const redraw = () => layer.update();

  const buildDrawing = (tool: DrawingTool, pts: Point[], id = drawingId()): Drawing | null => {
    const st = terminal.getState();
    if (!pts.length) return null;
    const d: Drawing = {
      id,
      symbol: st.activeSymbol,
      tool,
      p1: pts[0],
      createdTimeframe: st.timeframe,
      timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
      locked: false,
      style: newDrawingStyle(tool, useDrawings.getState().templates),
    };
    if (tool === "PATH" || tool === "PEN") d.points = pts;
    else {
      if (pts[1]) d.p2 = pts[1];
      if (pts[2]) d.p3 = pts[2];
    }
    return d;
  };

  const local = (e: MouseEvent) => {
    const r = host.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  const inPane = (x: number, y: number) => x <= chart.timeScale().width() && y <= chart.paneSize(0).height;

  const snapped = (c: Ctx, x: number, y: number): Point | null => {
    const p = pointAt(c, x, y);
    if (!p || !useDrawings.getState().magnet) return p;
    const l = chart.timeScale().coordinateToLogical(x);
    if (l === null) return p;
    const i = Math.round(l);
    const bar = c.bars[i];
    if (!bar) return p;
    const bx = chart.timeScale().logicalToCoordinate(i as Logical);
    if (bx === null) return p;
    const st = terminal.getState();
    const price = snapToBar({ x, y }, { x: bx, ...bar }, (v) => series.priceToCoordinate(v), precisionOf(st.activeSymbol, st.symbolInfos[st.activeSymbol]).digits);
    return price === null ? p : { time: bar.time, price };
  };

  const visibleDrawings = () => {
    const st = terminal.getState();
    const ds = useDrawings.getState();
    return ds.drawings.filter((d) => visibleOn(d, st.activeSymbol, st.timeframe, ds.hideAll));
  };

  const pick = (c: Ctx, x: number, y: number): { d: Drawing; handle: number | null } | null => {
    const ds = useDrawings.getState();
    const width = chart.timeScale().width();
    const list = visibleDrawings();
    const sel = list.find((d) => d.id === ds.selectedId);
    if (sel) {
      const hp = pointsOf(sel).findIndex((p) => {
        const px = xOf(c, p.time);
        const py = yOf(c, p.price);
        return px !== null && py !== null && Math.hypot(px - x, py - y) <= HANDLE_PX;
      });
      if (hp >= 0) return { d: sel, handle: hp };
    }
    for (let i = list.length - 1; i >= 0; i--) {
      const d = list[i];
      const filled = d.tool === "TEXT" || d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION" || (d.style.fillEnabled && (d.tool === "RECTANGLE" || d.tool === "CIRCLE"));
      if (hits(shapesOf(c, d, width), x, y, filled)) return { d, handle: null };
    }
    return null;
  };

  const finish = () => {
    if (!making) return;
    const m = making;
    making = null;
    const need = TOOLS.find((t) => t.id === m.tool)!.points;
    const pts = m.points;
    if ((need === -1 && pts.length >= 2) || pts.length >= need) {
      const d = buildDrawing(m.tool, pts);
      if (d) useDrawings.getState().addDrawing(d);
    }
    useDrawings.getState().setActiveTool("CROSSHAIR");
    redraw();
  };

  const swallow = (e: Event) => {
    if (dragging || making || rulerActive) e.stopPropagation();
  };

  const lockScroll = (on: boolean) => chart.applyOptions({ handleScroll: !on, handleScale: !on });

  const onDown = (e: PointerEvent) => {
    if (e.defaultPrevented) return; // a trade line took it
    const { x, y } = local(e);
    if (!inPane(x, y)) return;
    const ds = useDrawings.getState();
    const c = context(chart, series);
    const tool = ds.activeTool;
    if (e.button === 2) {
      if (making?.tool === "PATH") {
        e.preventDefault();
        finish();
      }
      return;
    }
    if (e.button !== 0) return;
    ruler = null;
    if (tool === "MEASURE" || (tool === "CROSSHAIR" && e.shiftKey)) {
      const p = pointAt(c, x, y);
      if (!p) return;
      ruler = { a: p, b: p };
      rulerActive = true;
      e.stopPropagation();
      e.preventDefault();
      lockScroll(true);
      redraw();
      return;
    }
    if (tool !== "CROSSHAIR" && isDrawingTool(tool)) {
      const p = snapped(c, x, y);
      if (!p) return;
      e.stopPropagation();
      e.preventDefault();
      lockScroll(true);
      if (tool === "PEN") {
        making = { tool, points: [p], hover: null, pen: true };
        return;
      }
      if (tool === "LONG_POSITION" || tool === "SHORT_POSITION") {
        const top = series.coordinateToPrice(0);
        const bottom = series.coordinateToPrice(chart.paneSize(0).height);
        const span = top !== null && bottom !== null ? Math.abs(top - bottom) : Math.abs(p.price) * 0.01;
        const dist = span * 0.05;
        const dir = tool === "LONG_POSITION" ? 1 : -1;
        const right = p.time + 20 * c.step;
        making = { tool, points: [p, { time: right, price: p.price + 2 * dist * dir }, { time: right, price: p.price - dist * dir }], hover: null, pen: false };
        finish();
        lockScroll(false);
        return;
      }
      if (!making) making = { tool, points: [p], hover: null, pen: false };
      else making.points.push(p);
      const need = TOOLS.find((t) => t.id === tool)!.points;
      if (need > 0 && making.points.length >= need) {
        finish();
        lockScroll(false);
      }
      redraw();
      return;
    }
    // The crosshair picks and moves drawings.
    const hit = pick(c, x, y);
    if (!hit) {
      if (ds.selectedId) ds.selectDrawing(null);
      return;
    }
    ds.selectDrawing(hit.d.id);
    if (hit.d.locked || ds.lockAll) return;
    const start = pointAt(c, x, y);
    if (!start) return;
    e.stopPropagation();
    e.preventDefault();
    lockScroll(true);
    dragging = { id: hit.d.id, handle: hit.handle, start, original: hit.d, moved: false };
  };

  const onMove = (e: PointerEvent) => {
    const { x, y } = local(e);
    if (!making && !dragging && !rulerActive) {
      // Hovering shows a drawing's statistics.
      const over = e.target instanceof Node && host.contains(e.target) && inPane(x, y) ? pick(context(chart, series), x, y) : null;
      const id = over ? over.d.id : null;
      if (id !== hoverId) {
        hoverId = id;
        redraw();
      }
      return;
    }
    const c = context(chart, series);
    if (rulerActive && ruler) {
      const p = pointAt(c, x, y);
      if (p) ruler = { ...ruler, b: p };
      redraw();
      return;
    }
    if (making) {
      const p = snapped(c, x, y);
      if (!p) return;
      if (making.pen) making.points.push(p);
      else making.hover = p;
      redraw();
      return;
    }
    if (dragging) {
      const p = dragging.handle === null ? pointAt(c, x, y) : snapped(c, x, y);
      if (!p) return;
      const o = dragging.original;
      let next: Drawing;
      if (dragging.handle === null) next = shifted(o, p.time - dragging.start.time, p.price - dragging.start.price);
      else if (o.points) next = { ...o, points: o.points.map((q, i) => (i === dragging!.handle ? p : q)), p1: dragging.handle === 0 ? p : o.p1 };
      else next = { ...o, [(["p1", "p2", "p3"] as const)[dragging.handle]]: p };
      dragging.moved = true;
      useDrawings.getState().updateDrawing(o.id, { p1: next.p1, p2: next.p2, p3: next.p3, points: next.points }, false);
    }
  };

  const onUp = (e: PointerEvent) => {
    if (rulerActive) {
      rulerActive = false;
      lockScroll(false);
      return;
    }
    if (making?.pen) {
      finish();
      lockScroll(false);
      return;
    }
    if (making) {
      // A drag from the first point finishes a two-point tool at once.
      const c = context(chart, series);
      const { x, y } = local(e);
      const first = making.points[0];
      const fx = xOf(c, first.time);
      const fy = yOf(c, first.price);
      const need = TOOLS.find((t) => t.id === making!.tool)!.points;
      if (need === 2 && making.points.length === 1 && fx !== null && fy !== null && Math.hypot(fx - x, fy - y) > 8) {
        const p = snapped(c, x, y);
        if (p) making.points.push(p);
        finish();
      }
      lockScroll(false);
      return;
    }
    if (dragging) {
      const d = dragging;
      dragging = null;
      lockScroll(false);
      if (d.moved) useDrawings.getState().commitDrawingEdit(d.original);
    }
  };

  const onDouble = (e: MouseEvent) => {
    if (making?.tool === "PATH") {
      e.stopPropagation();
      // The double click's second press added a point on top of the last one.
      if (making.points.length > 2) making.points.pop();
      finish();
      return;
    }
    const { x, y } = local(e);
    const hit = pick(context(chart, series), x, y);
    if (hit) useDrawings.getState().openDrawingSettings(hit.d.id);
  };

  const onContext = (e: MouseEvent) => {
    if (making?.tool === "PATH") e.preventDefault();
  };

  const onKey = (e: KeyboardEvent) => {
    if (isTyping(e.target)) return;
    const ds = useDrawings.getState();
    if (e.altKey && !e.ctrlKey && !e.metaKey) {
      const t = TOOLS.find((x) => `Key${x.key}` === e.code);
      if (t) {
        e.preventDefault();
        making = null;
        ds.setActiveTool(t.id);
        redraw();
      }
      return;
    }
    if ((e.ctrlKey || e.metaKey) && (e.key === "z" || e.key === "Z" || e.key === "y" || e.key === "Y")) {
      e.preventDefault();
      if (e.key === "y" || e.key === "Y" || e.shiftKey) ds.redo();
      else ds.undo();
      return;
    }
    if (e.key === "Enter" && making?.tool === "PATH") {
      e.preventDefault();
      finish();
      return;
    }
    if (e.key === "Delete" || e.key === "Backspace") {
      if (making?.tool === "PATH") {
        making.points.pop();
        if (!making.points.length) making = null;
        redraw();
        return;
      }
      if (ds.selectedId) {
        e.preventDefault();
        ds.removeDrawing(ds.selectedId);
      }
      return;
    }
    if (e.key === "Escape") {
      const step = escapeStep({ staged: useTrading.getState().stagedOrder !== null, making, tool: ds.activeTool, selected: ds.selectedId !== null });
      if (step === "staged") useTrading.getState().cancelStagedOrder();
      else if (step === "finish") finish();
      else if (step === "cancel") {
        making = null;
        ds.setActiveTool("CROSSHAIR");
      } else if (step === "tool") ds.setActiveTool("CROSSHAIR");
      else if (step === "unselect") ds.selectDrawing(null);
      ruler = null;
      redraw();
    }
  };

  const selectedDrawing = () => {
    const ds = useDrawings.getState();
    return ds.drawings.find((d) => d.id === ds.selectedId) ?? null;
  };

  const onCopy = (e: ClipboardEvent) => {
    // Text the user selected on the page is copied as usual.
    if (isTyping(e.target) || (window.getSelection()?.toString() ?? "") !== "") return;
    const d = selectedDrawing();
    if (!d || !e.clipboardData) return;
    e.clipboardData.setData("text/plain", clipboardText(d));
    e.preventDefault();
    if (e.type === "cut") useDrawings.getState().removeDrawing(d.id);
  };

  const onPaste = (e: ClipboardEvent) => {
    if (isTyping(e.target)) return;
    const raw = e.clipboardData?.getData("text/plain");
    const d = raw ? readClipboard(raw) : null;
    if (!d) return;
    e.preventDefault();
    const c = context(chart, series);
    const st = terminal.getState();
    const ptr = chartPointer();
    const range = chart.timeScale().getVisibleLogicalRange();
    const mid = range ? indexToTime(c.times, (range.from + range.to) / 2, c.step) : null;
    const top = series.coordinateToPrice(0);
    const bottom = series.coordinateToPrice(chart.paneSize(0).height);
    const placed = placePasted(d, {
      symbol: st.activeSymbol,
      timeframe: st.timeframe,
      pointer: ptr && ptr.time !== null ? { time: ptr.time, price: ptr.price } : null,
      firstBar: c.times[0] ?? null,
      lastBar: c.times.at(-1) ?? null,
      barStep: c.step,
      centreTime: Math.round(mid ?? c.times.at(-1) ?? d.p1.time),
      centrePrice: top !== null && bottom !== null ? (top + bottom) / 2 : d.p1.price,
    });
    useDrawings.getState().addDrawing(placed);
    useDrawings.getState().setActiveTool("CROSSHAIR");
  };

  host.addEventListener("pointerdown", onDown, true);
  host.addEventListener("mousedown", swallow, true);
  host.addEventListener("dblclick", onDouble, true);
  host.addEventListener("contextmenu", onContext, true);
  window.addEventListener("pointermove", onMove, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("keydown", onKey);
  document.addEventListener("copy", onCopy);
  document.addEventListener("cut", onCopy);
  document.addEventListener("paste", onPaste);

  onPositionDrawing((d) => {
    const st = terminal.getState();
    const draft = positionDraft(d, terminal.ticks.latest(d.symbol), st.symbolInfos[d.symbol], Date.now());
    if (draft) useTrading.getState().setOrderDraft(draft);
  });

  // A line drawn before the first loaded bar asks for older bars (within the cap).
  const olderForDrawings = () => {
    const c = context(chart, series);
    if (wantsOlderBars(visibleDrawings(), c.times[0] ?? null, c.step, c.times.length)) terminal.getState().loadOlderBars();
  };

  const stops = [
    onForeignDrawings(redraw),
    useDrawings.subscribe((s, prev) => {
      if (s.drawings !== prev.drawings || s.selectedId !== prev.selectedId || s.hideAll !== prev.hideAll) redraw();
      if (s.activeTool !== prev.activeTool) host.style.cursor = s.activeTool === "CROSSHAIR" ? "" : "crosshair";
    }),
    terminal.subscribe((s, prev) => {
      if (s.activeSymbol !== prev.activeSymbol || s.timeframe !== prev.timeframe || s.barsByKey !== prev.barsByKey) {
        redraw();
        olderForDrawings();
      }
    }),
    useDrawings.subscribe((s, prev) => s.drawings !== prev.drawings && olderForDrawings()),
    // Starting a replay returns to the crosshair.
    backtest.subscribe((s, prev) => {
      if (isActive(s.replay.phase) && !isActive(prev.replay.phase)) {
        making = null;
        useDrawings.getState().setActiveTool("CROSSHAIR");
      }
    }),
  ];

  return () => {
    for (const s of stops) s();
    host.removeEventListener("pointerdown", onDown, true);
    host.removeEventListener("mousedown", swallow, true);
    host.removeEventListener("dblclick", onDouble, true);
    host.removeEventListener("contextmenu", onContext, true);
    window.removeEventListener("pointermove", onMove, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("keydown", onKey);
    document.removeEventListener("copy", onCopy);
    document.removeEventListener("cut", onCopy);
    document.removeEventListener("paste", onPaste);
    series.detachPrimitive(layer);
  };
}
