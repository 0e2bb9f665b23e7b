// The user's chart drawings: tools, styles and their defaults, the record as
// stored under "vantorix:drawings:v2", and the reader every load, paste and
// cloud answer passes through (older forms are brought up to date there).
import { isRecord } from "../contract/storage";
import { TIMEFRAMES, TIMEFRAME_SECONDS, isTimeframe, type Timeframe } from "../contract/types";

export const DRAWINGS_KEY = "vantorix:drawings:v2";

export type ToolId =
  | "CROSSHAIR" | "HLINE" | "HRAY" | "VLINE" | "TRENDLINE" | "RAY" | "EXTENDED_LINE" | "PARALLEL_CHANNEL" | "REGRESSION"
  | "PATH" | "RECTANGLE" | "CIRCLE" | "LONG_POSITION" | "SHORT_POSITION" | "FIBONACCI" | "PEN" | "MEASURE" | "TEXT";

export type DrawingTool = Exclude<ToolId, "CROSSHAIR" | "MEASURE">;

/** The toolbar, in its order, with each tool's label, key and the points it takes. */
export const TOOLS: readonly { id: ToolId; label: string; key: string; points: number }[] = [
  { id: "CROSSHAIR", label: "Crosshair & Select (Esc)", key: "C", points: 0 },
  { id: "HLINE", label: "Horizontal Line (PDH/PDL)", key: "H", points: 1 },
  { id: "HRAY", label: "Horizontal Ray", key: "J", points: 1 },
  { id: "VLINE", label: "Vertical Line (session open, news)", key: "V", points: 1 },
  { id: "TRENDLINE", label: "Trendline (BOS/CHoCH)", key: "T", points: 2 },
  { id: "RAY", label: "Ray: runs on past the second point", key: "Y", points: 2 },
  { id: "EXTENDED_LINE", label: "Extended Line", key: "E", points: 2 },
  { id: "PARALLEL_CHANNEL", label: "Parallel Channel: two points, then click to set the width", key: "K", points: 3 },
  { id: "REGRESSION", label: "Regression Trend: start and end of the range", key: "G", points: 2 },
  { id: "PATH", label: "Path: click each point; double-click, Enter or right-click to finish", key: "P", points: -1 },
  { id: "RECTANGLE", label: "Rectangle (Supply/Demand/FVG)", key: "R", points: 2 },
  { id: "CIRCLE", label: "Circle: centre, then radius", key: "O", points: 2 },
  { id: "LONG_POSITION", label: "Long Position (Execution-Linked)", key: "L", points: 3 },
  { id: "SHORT_POSITION", label: "Short Position (Execution-Linked)", key: "S", points: 3 },
  { id: "FIBONACCI", label: "Fibonacci Retracement", key: "F", points: 2 },
  { id: "PEN", label: "Pen: drag to draw freehand", key: "B", points: -1 },
  { id: "MEASURE", label: "Measure / Ruler (or Shift + Drag)", key: "M", points: 2 },
  { id: "TEXT", label: "Text Callout", key: "N", points: 1 },
];

export const TOOL_NAMES: Record<DrawingTool, string> = {
  HLINE: "Horizontal line", HRAY: "Horizontal ray", TRENDLINE: "Trend line", EXTENDED_LINE: "Extended line", RAY: "Ray",
  VLINE: "Vertical line", PARALLEL_CHANNEL: "Parallel channel", REGRESSION: "Regression trend", PATH: "Path", RECTANGLE: "Rectangle",
  CIRCLE: "Circle", LONG_POSITION: "Long position", SHORT_POSITION: "Short position", FIBONACCI: "Fib retracement", PEN: "Pen", TEXT: "Text",
};

export const DRAWING_TOOLS = Object.keys(TOOL_NAMES) as DrawingTool[];
export const isDrawingTool = (v: unknown): v is DrawingTool => typeof v === "string" && v in TOOL_NAMES;

/** The key shown for a tool: "Alt+" and the letter, or "⌥" and the letter on Apple systems. */
export function hotKeyText(key: string, apple: boolean): string {
  return apple ? `⌥${key}` : `Alt+${key}`;
}

export interface Point {
  time: number;
  price: number;
}

export interface FibLevel {
  value: number;
  visible: boolean;
  color: string;
}

export const FIB_LEVELS: readonly FibLevel[] = [
  { value: 0, visible: true, color: "#94a3b8" },
  { value: 0.236, visible: false, color: "#ef4444" },
  { value: 0.382, visible: false, color: "#f97316" },
  { value: 0.5, visible: true, color: "#22c55e" },
  { value: 0.618, visible: true, color: "#14b8a6" },
  { value: 0.705, visible: true, color: "#06b6d4" },
  { value: 0.786, visible: true, color: "#3b82f6" },
  { value: 1, visible: true, color: "#94a3b8" },
  { value: 1.272, visible: false, color: "#8b5cf6" },
  { value: 1.618, visible: false, color: "#a855f7" },
  { value: 2, visible: false, color: "#ec4899" },
  { value: 2.618, visible: false, color: "#f43f5e" },
];

/** The colour of a level the user adds: the table's for its value, else violet. */
export function fibLevelColor(value: number): string {
  return FIB_LEVELS.find((l) => l.value === value)?.color ?? "#a855f7";
}

export const FONT_SIZES = [10, 11, 12, 14, 16, 20, 24, 28, 32, 40];

export interface DrawingStyle {
  color: string;
  lineOpacity: number;
  lineWidth: number;
  lineStyle: "solid" | "dashed" | "dotted";
  leftEnd: "normal" | "arrow";
  rightEnd: "normal" | "arrow";
  extendLeft: boolean;
  extendRight: boolean;
  showMidpoint: boolean;
  showPriceLabels: boolean;
  stats: "full" | "compact" | "hidden";
  statsPosition: "left" | "center" | "right";
  alwaysShowStats: boolean;
  fillEnabled: boolean;
  fillColor: string;
  fillOpacity: number;
  showMidline: boolean;
  label: string;
  textColor: string;
  fontSize: number;
  bold: boolean;
  italic: boolean;
  textHAlign: "left" | "center" | "right";
  textVAlign: "top" | "middle" | "bottom";
  textBorder: boolean;
  fibLevels: FibLevel[];
  fibShowTrendLine: boolean;
  fibShowLevels: boolean;
  fibShowPrices: boolean;
  fibReverse: boolean;
  profitColor: string;
  stopColor: string;
  positionLots: number;
}

export interface Drawing {
  id: string;
  symbol: string;
  tool: DrawingTool;
  p1: Point;
  p2?: Point;
  p3?: Point;
  points?: Point[];
  createdTimeframe: Timeframe;
  timeframes: Timeframe[];
  locked: boolean;
  style: DrawingStyle;
  shared?: boolean;
  sharedOffsetSec?: number;
}

const isPosition = (t: DrawingTool) => t === "LONG_POSITION" || t === "SHORT_POSITION";

export function defaultStyle(tool: DrawingTool): DrawingStyle {
  const color = tool === "LONG_POSITION" ? "#16a34a" : tool === "SHORT_POSITION" ? "#dc2626" : tool === "FIBONACCI" ? "#a855f7" : "#38bdf8";
  const text = tool === "TEXT";
  const fillOpacity = text
    ? 0.92
    : isPosition(tool)
      ? 0.2
      : tool === "RECTANGLE"
        ? 0.16
        : tool === "PARALLEL_CHANNEL" || tool === "REGRESSION"
          ? 0.1
          : tool === "CIRCLE"
            ? 0.12
            : 0.06;
  return {
    color,
    lineOpacity: 1,
    lineWidth: tool === "FIBONACCI" ? 1 : 2,
    lineStyle: "solid",
    leftEnd: "normal",
    rightEnd: "normal",
    extendLeft: tool === "EXTENDED_LINE",
    extendRight: tool === "EXTENDED_LINE",
    showMidpoint: false,
    showPriceLabels: tool === "HLINE" || tool === "HRAY",
    stats: isPosition(tool) ? "full" : "hidden",
    statsPosition: "right",
    alwaysShowStats: false,
    fillEnabled: ["RECTANGLE", "CIRCLE", "TEXT", "FIBONACCI", "PARALLEL_CHANNEL", "REGRESSION"].includes(tool),
    fillColor: text ? "#0f172a" : color,
    fillOpacity,
    showMidline: tool === "RECTANGLE" || tool === "PARALLEL_CHANNEL" || tool === "REGRESSION",
    label: text ? "Setup note" : "",
    textColor: text ? "#38bdf8" : color,
    fontSize: 12,
    bold: text,
    italic: false,
    textHAlign: tool === "RECTANGLE" || tool === "FIBONACCI" ? "left" : "center",
    textVAlign: "top",
    textBorder: text,
    fibLevels: FIB_LEVELS.map((l) => ({ ...l })),
    fibShowTrendLine: true,
    fibShowLevels: true,
    fibShowPrices: true,
    fibReverse: false,
    profitColor: "#16a34a",
    stopColor: "#dc2626",
    positionLots: 0,
  };
}

export function drawingId(now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `draw_${now}_${tail}`;
}

function readPoint(v: unknown): Point | undefined {
  if (!isRecord(v)) return undefined;
  const { time, price } = v;
  return typeof time === "number" && Number.isFinite(time) && typeof price === "number" && Number.isFinite(price) ? { time, price } : undefined;
}

function readFibLevels(v: unknown, d: FibLevel[]): FibLevel[] {
  if (!Array.isArray(v)) return d;
  const out: FibLevel[] = [];
  for (const l of v) {
    if (typeof l === "number" && Number.isFinite(l)) out.push({ value: l, visible: true, color: fibLevelColor(l) });
    else if (isRecord(l) && typeof l.value === "number" && Number.isFinite(l.value))
      out.push({ value: l.value, visible: l.visible !== false, color: typeof l.color === "string" ? l.color : fibLevelColor(l.value) });
  }
  return out;
}

/** The tool's defaults overlaid with a stored style, older keys brought up to date. */
export function readStyle(tool: DrawingTool, raw: unknown): DrawingStyle {
  const d = defaultStyle(tool);
  if (!isRecord(raw)) return d;
  const { showPriceTag, ...rest } = raw;
  const s = { ...d, ...rest } as DrawingStyle & Record<string, unknown>;
  if (!("showPriceLabels" in rest) && typeof showPriceTag === "boolean") s.showPriceLabels = showPriceTag;
  if (typeof s.color !== "string") s.color = d.color;
  if (tool !== "TEXT") {
    if (typeof rest.fillColor !== "string") s.fillColor = s.color;
    if (typeof rest.textColor !== "string") s.textColor = s.color;
  }
  if (!(Number.isInteger(s.lineWidth) && s.lineWidth >= 1 && s.lineWidth <= 4)) s.lineWidth = 2;
  s.fibLevels = readFibLevels(rest.fibLevels, d.fibLevels);
  if (typeof s.label !== "string") s.label = d.label;
  return s;
}

const SHORTER_OR_EQUAL = (tf: Timeframe) => TIMEFRAMES.filter((t) => TIMEFRAME_SECONDS[t] <= TIMEFRAME_SECONDS[tf]);
const UP_TO_D1 = TIMEFRAMES.filter((t) => TIMEFRAME_SECONDS[t] <= TIMEFRAME_SECONDS.D1);

function readTimeframes(raw: Record<string, unknown>, created: Timeframe): Timeframe[] {
  if (!Array.isArray(raw.timeframes)) {
    return raw.visibility === "CURRENT_AND_LOWER" ? SHORTER_OR_EQUAL(created) : [...TIMEFRAMES];
  }
  const kept = new Set(raw.timeframes.filter(isTimeframe));
  // The first storage form knew only M1 to D1; "every timeframe" there means all nine now.
  if (UP_TO_D1.every((t) => kept.has(t)) && !kept.has("W1") && !kept.has("MN1")) {
    kept.add("W1");
    kept.add("MN1");
  }
  return TIMEFRAMES.filter((t) => kept.has(t));
}

/** One stored drawing, or null when it cannot be drawn. */
export function readDrawing(raw: unknown): Drawing | null {
  if (!isRecord(raw)) return null;
  const { id, tool, symbol, createdTimeframe } = raw;
  if (typeof id !== "string" || !id || !isDrawingTool(tool) || typeof symbol !== "string" || !symbol || !isTimeframe(createdTimeframe)) return null;
  let p1 = readPoint(raw.p1);
  let points: Point[] | undefined;
  if (tool === "PATH" || tool === "PEN") {
    points = Array.isArray(raw.points) ? raw.points.map(readPoint).filter((p): p is Point => p !== undefined) : [];
    if (points.length < 2) return null;
    p1 = points[0];
  }
  if (!p1) return null;
  const d: Drawing = {
    id,
    symbol,
    tool,
    p1,
    createdTimeframe,
    timeframes: readTimeframes(raw, createdTimeframe),
    locked: raw.locked === true,
    style: readStyle(tool, raw.style),
  };
  const p2 = readPoint(raw.p2);
  const p3 = readPoint(raw.p3);
  if (p2) d.p2 = p2;
  if (p3) d.p3 = p3;
  if (points) d.points = points;
  if (raw.shared === true) {
    d.shared = true;
    if (typeof raw.sharedOffsetSec === "number" && Number.isFinite(raw.sharedOffsetSec)) d.sharedOffsetSec = raw.sharedOffsetSec;
  }
  return d;
}

export function readDrawings(raw: unknown): Drawing[] {
  if (!Array.isArray(raw)) return [];
  return raw.map(readDrawing).filter((d): d is Drawing => d !== null);
}

/** Whether a drawing shows on a chart of this symbol and timeframe. */
export function visibleOn(d: Drawing, symbol: string, tf: Timeframe, hideAll: boolean): boolean {
  return !hideAll && d.symbol === symbol && d.timeframes.includes(tf);
}

/** Every point of a drawing, in order. */
export function pointsOf(d: Pick<Drawing, "p1" | "p2" | "p3" | "points">): Point[] {
  if (d.points) return d.points;
  return [d.p1, d.p2, d.p3].filter((p): p is Point => p !== undefined);
}

/** The same drawing moved by a time and price difference. */
export function shifted(d: Drawing, dt: number, dp: number): Drawing {
  const mv = (p: Point): Point => ({ time: p.time + dt, price: p.price + dp });
  const out: Drawing = { ...d, p1: mv(d.p1) };
  if (d.p2) out.p2 = mv(d.p2);
  if (d.p3) out.p3 = mv(d.p3);
  if (d.points) out.points = d.points.map(mv);
  return out;
}
