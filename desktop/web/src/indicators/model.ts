// The chart's own indicators: the catalogue, the records as they are stored
// under "vantorix:indicators:v1", and the reader every stored or patched
// record passes through. One list serves every chart of every window.
import { isRecord, readUniqueList } from "../contract/storage";

export type IndicatorType = "EMA" | "RSI" | "SESSIONS";
export type PriceSource = "close" | "open" | "high" | "low" | "hl2" | "hlc3" | "ohlc4";
export type LineStyleName = "solid" | "dashed" | "dotted";

export const INDICATORS_KEY = "vantorix:indicators:v1";
export const MAX_INDICATORS = 5;
export const MAX_LENGTH = 500;
export const MAX_SESSIONS = 6;

export const CATALOGUE: readonly { type: IndicatorType; name: string; shortName: string; category: string; description: string }[] = [
  { type: "EMA", name: "Exponential Moving Average", shortName: "EMA", category: "Trend", description: "Average price that reacts faster to recent bars. Drawn on the price chart." },
  { type: "RSI", name: "Relative Strength Index", shortName: "RSI", category: "Momentum", description: "Momentum from 0 to 100 with overbought and oversold levels, in its own pane." },
  { type: "SESSIONS", name: "Session Range", shortName: "Sessions", category: "Sessions", description: "Boxes the high and low of the Asian, London and New York sessions." },
];

export const PRICE_SOURCES: readonly { value: PriceSource; label: string }[] = [
  { value: "close", label: "Close" },
  { value: "open", label: "Open" },
  { value: "high", label: "High" },
  { value: "low", label: "Low" },
  { value: "hl2", label: "(H+L)/2" },
  { value: "hlc3", label: "(H+L+C)/3" },
  { value: "ohlc4", label: "(O+H+L+C)/4" },
];

export const SESSION_ZONES: readonly { zone: string; label: string }[] = [
  { zone: "UTC", label: "UTC" },
  { zone: "Asia/Tokyo", label: "Tokyo" },
  { zone: "Asia/Hong_Kong", label: "Hong Kong" },
  { zone: "Asia/Singapore", label: "Singapore" },
  { zone: "Asia/Dubai", label: "Dubai" },
  { zone: "Australia/Sydney", label: "Sydney" },
  { zone: "Europe/London", label: "London" },
  { zone: "Europe/Berlin", label: "Frankfurt" },
  { zone: "America/New_York", label: "New York" },
  { zone: "America/Chicago", label: "Chicago" },
];

export interface EmaIndicator {
  id: string;
  type: "EMA";
  visible: boolean;
  length: number;
  source: PriceSource;
  color: string;
  lineWidth: number;
  lineStyle: LineStyleName;
  showPriceLabel: boolean;
}

export interface RsiIndicator {
  id: string;
  type: "RSI";
  visible: boolean;
  length: number;
  source: PriceSource;
  color: string;
  lineWidth: number;
  upperLevel: number;
  middleLevel: number;
  lowerLevel: number;
  showLevels: boolean;
  levelColor: string;
  showBand: boolean;
  bandColor: string;
  bandOpacity: number;
}

export interface SessionDef {
  id: string;
  name: string;
  enabled: boolean;
  start: string;
  end: string;
  timezone: string;
  color: string;
}

export interface SessionsIndicator {
  id: string;
  type: "SESSIONS";
  visible: boolean;
  sessions: SessionDef[];
  fillOpacity: number;
  showBorder: boolean;
  showLabels: boolean;
  showHighLow: boolean;
  daysBack: number;
}

export type Indicator = EmaIndicator | RsiIndicator | SessionsIndicator;

const EMA_LENGTHS = [9, 21, 50, 100, 200];
const EMA_COLORS = ["#f59e0b", "#38bdf8", "#a78bfa", "#f472b6", "#34d399"];

export const DEFAULT_SESSIONS: readonly SessionDef[] = [
  { id: "asia", name: "Asia", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
  { id: "london", name: "London", enabled: true, start: "08:00", end: "17:00", timezone: "Europe/London", color: "#38bdf8" },
  { id: "newyork", name: "New York", enabled: true, start: "08:00", end: "17:00", timezone: "America/New_York", color: "#f59e0b" },
];

export function indicatorId(now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `ind_${now.toString(36)}_${tail}`;
}

/** The defaults of a type; `nth` counts the EMAs already on the list. */
export function defaultIndicator(type: IndicatorType, id: string, nth = 0): Indicator {
  switch (type) {
    case "EMA":
      return { id, type, visible: true, length: EMA_LENGTHS[nth % 5], source: "close", color: EMA_COLORS[nth % 5], lineWidth: 2, lineStyle: "solid", showPriceLabel: true };
    case "RSI":
      return {
        id, type, visible: true, length: 14, source: "close", color: "#a78bfa", lineWidth: 2,
        upperLevel: 70, middleLevel: 50, lowerLevel: 30, showLevels: true, levelColor: "#64748b",
        showBand: true, bandColor: "#7e57c2", bandOpacity: 0.1,
      };
    case "SESSIONS":
      return { id, type, visible: true, sessions: DEFAULT_SESSIONS.map((s) => ({ ...s })), fillOpacity: 0.08, showBorder: true, showLabels: true, showHighLow: false, daysBack: 10 };
  }
}

const isInt = (v: unknown, lo: number, hi: number): v is number => typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi;
const isNum = (v: unknown, lo: number, hi: number): v is number => typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi;
const isColor = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v);
const isSource = (v: unknown): v is PriceSource => PRICE_SOURCES.some((s) => s.value === v);
const isLineStyle = (v: unknown): v is LineStyleName => v === "solid" || v === "dashed" || v === "dotted";
const isClock = (v: unknown): v is string => typeof v === "string" && /^([01]\d|2[0-3]):[0-5]\d$/.test(v);
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

const zoneOk = new Map<string, boolean>();
/** Whether the platform knows a time-zone name. */
export function isTimeZone(v: unknown): v is string {
  if (typeof v !== "string" || !v) return false;
  let ok = zoneOk.get(v);
  if (ok === undefined) {
    try {
      new Intl.DateTimeFormat("en-US", { timeZone: v });
      ok = true;
    } catch {
      ok = false;
    }
    zoneOk.set(v, ok);
  }
  return ok;
}

function readSessions(v: unknown, d: readonly SessionDef[]): SessionDef[] {
  if (!Array.isArray(v)) return d.map((s) => ({ ...s }));
  const out: SessionDef[] = [];
  const seen = new Set<string>();
  for (const raw of v.slice(0, MAX_SESSIONS)) {
    if (!isRecord(raw)) continue;
    const i = out.length;
    const base = DEFAULT_SESSIONS[i] ?? DEFAULT_SESSIONS[0];
    const id = typeof raw.id === "string" && raw.id ? raw.id : `s${i + 1}`;
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({
      id,
      name: typeof raw.name === "string" ? raw.name.slice(0, 24) : base.name,
      enabled: bool(raw.enabled, base.enabled),
      start: isClock(raw.start) ? raw.start : base.start,
      end: isClock(raw.end) ? raw.end : base.end,
      timezone: isTimeZone(raw.timezone) ? raw.timezone : base.timezone,
      color: isColor(raw.color) ? raw.color : base.color,
    });
  }
  return out;
}

/** One record as read from storage or a patch; null when it is not an indicator. */
export function readIndicator(raw: unknown): Indicator | null {
  if (!isRecord(raw) || typeof raw.id !== "string" || !raw.id) return null;
  if (raw.type !== "EMA" && raw.type !== "RSI" && raw.type !== "SESSIONS") return null;
  const d = defaultIndicator(raw.type, raw.id);
  const visible = bool(raw.visible, true);
  switch (d.type) {
    case "EMA":
      return {
        ...d,
        visible,
        length: isInt(raw.length, 1, MAX_LENGTH) ? raw.length : d.length,
        source: isSource(raw.source) ? raw.source : d.source,
        color: isColor(raw.color) ? raw.color : d.color,
        lineWidth: isInt(raw.lineWidth, 1, 4) ? raw.lineWidth : d.lineWidth,
        lineStyle: isLineStyle(raw.lineStyle) ? raw.lineStyle : d.lineStyle,
        showPriceLabel: bool(raw.showPriceLabel, d.showPriceLabel),
      };
    case "RSI": {
      let upper = isNum(raw.upperLevel, 1, 99) ? raw.upperLevel : d.upperLevel;
      let lower = isNum(raw.lowerLevel, 1, 99) ? raw.lowerLevel : d.lowerLevel;
      if (upper < lower) [upper, lower] = [lower, upper];
      return {
        ...d,
        visible,
        length: isInt(raw.length, 1, MAX_LENGTH) ? raw.length : d.length,
        source: isSource(raw.source) ? raw.source : d.source,
        color: isColor(raw.color) ? raw.color : d.color,
        lineWidth: isInt(raw.lineWidth, 1, 4) ? raw.lineWidth : d.lineWidth,
        upperLevel: upper,
        middleLevel: isNum(raw.middleLevel, 1, 99) ? raw.middleLevel : d.middleLevel,
        lowerLevel: lower,
        showLevels: bool(raw.showLevels, d.showLevels),
        levelColor: isColor(raw.levelColor) ? raw.levelColor : d.levelColor,
        showBand: bool(raw.showBand, d.showBand),
        bandColor: isColor(raw.bandColor) ? raw.bandColor : d.bandColor,
        bandOpacity: isNum(raw.bandOpacity, 0, 1) ? raw.bandOpacity : d.bandOpacity,
      };
    }
    case "SESSIONS":
      return {
        ...d,
        visible,
        sessions: readSessions(raw.sessions, d.sessions),
        fillOpacity: isNum(raw.fillOpacity, 0, 1) ? raw.fillOpacity : d.fillOpacity,
        showBorder: bool(raw.showBorder, d.showBorder),
        showLabels: bool(raw.showLabels, d.showLabels),
        showHighLow: bool(raw.showHighLow, d.showHighLow),
        daysBack: isInt(raw.daysBack, 1, 60) ? raw.daysBack : d.daysBack,
      };
  }
}

/** The stored list: unreadable records and duplicate ids dropped, at most five kept. */
export function readIndicators(raw: unknown): Indicator[] {
  return readUniqueList(raw, readIndicator, (ind) => ind.id, MAX_INDICATORS);
}

export function sourceLabel(s: PriceSource): string {
  return PRICE_SOURCES.find((p) => p.value === s)?.label ?? s;
}

export function indicatorName(ind: Indicator): string {
  if (ind.type === "SESSIONS") return "Sessions";
  return `${ind.type} ${ind.length}${ind.source === "close" ? "" : ` ${sourceLabel(ind.source)}`}`;
}
