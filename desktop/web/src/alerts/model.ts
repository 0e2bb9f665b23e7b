// Price and indicator alerts as the Expert Advisor keeps them: the record, a
// new alert's defaults, the cleaning and checks before a save, the texts, and
// the list of recent firings.
import { isRecord, readUniqueList } from "../contract/storage";
import { isTimeframe, type Timeframe } from "../contract/types";
import type { PriceSource } from "../indicators/model";
import { PRICE_SOURCES } from "../indicators/model";

export type AlertKind = "PRICE" | "EMA" | "RSI";
export type AlertCondition = "CROSS" | "CROSS_UP" | "CROSS_DOWN";
export type AlertRepeat = "ONCE" | "EVERY";

export interface Alert {
  id: string;
  symbol: string;
  kind: AlertKind;
  condition: AlertCondition;
  level: number;
  timeframe: Timeframe;
  length: number;
  source: PriceSource;
  repeat: AlertRepeat;
  onBarClose: boolean;
  message: string;
  active: boolean;
  notifyTelegram: boolean;
  createdAt: number;
  firedAt: number;
  fireCount: number;
}

export interface FiredAlert {
  eventId: string;
  id: string;
  symbol: string;
  kind: AlertKind;
  level: number;
  length: number;
  timeframe: string;
  message: string;
  fireCount: number;
  direction: "UP" | "DOWN";
  price: number;
  value: number;
  receivedAt: number;
  [k: string]: unknown;
}

export const FIRED_KEY = "vantorix:alerts:fired:v1";
export const PREFS_KEY = "vantorix:alerts:prefs:v1";
export const MAX_FIRED = 50;
export const MAX_ALERTS = 200;
export const MAX_ALERT_LENGTH = 500;
export const MAX_MESSAGE = 200;
export const MIN_EA_ALERTS = "0.8.0";
export const ALERT_COLOR = "#f59e0b";

export const KIND_LABELS: Record<AlertKind, string> = { PRICE: "Price", EMA: "Price crosses EMA", RSI: "RSI level" };
export const CONDITION_LABELS: Record<AlertCondition, string> = { CROSS: "Crossing", CROSS_UP: "Crossing up", CROSS_DOWN: "Crossing down" };
export const REPEAT_LABELS: Record<AlertRepeat, string> = { ONCE: "Only once", EVERY: "Every time (at most once a minute)" };

let counter = 0;

/** "a", the time in base 36, a running counter as two base-36 digits, four random base-36 characters. */
export function newAlertId(now = Date.now(), random = Math.random): string {
  const n = counter;
  counter = (counter + 1) % 1296;
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `a${now.toString(36)}${n.toString(36).padStart(2, "0")}${tail}`;
}

export interface NewAlertFields {
  symbol?: string;
  timeframe?: string;
  kind?: AlertKind;
  level?: number;
  length?: number;
  source?: PriceSource;
}

export function newAlert(fields: NewAlertFields, nowMs = Date.now()): Alert {
  const kind = fields.kind ?? "PRICE";
  const a: Alert = {
    id: newAlertId(nowMs),
    symbol: fields.symbol ?? "",
    kind,
    condition: "CROSS",
    level: kind === "RSI" ? 70 : 0,
    timeframe: isTimeframe(fields.timeframe) ? fields.timeframe : "M15",
    length: kind === "RSI" ? 14 : 20,
    source: "close",
    repeat: "ONCE",
    onBarClose: false,
    message: "",
    active: true,
    notifyTelegram: false,
    createdAt: Math.floor(nowMs / 1000),
    firedAt: 0,
    fireCount: 0,
  };
  if (fields.level !== undefined) a.level = fields.level;
  if (fields.length !== undefined) a.length = fields.length;
  if (fields.source !== undefined) a.source = fields.source;
  return a;
}

/** Control characters, double quotes and backslashes become spaces; runs of white space one space; trimmed; at most 200 characters. */
export function cleanMessage(text: string): string {
  return text
    .replace(/[\u0000-\u001f\u007f"\\]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, MAX_MESSAGE);
}

export function normaliseAlert(a: Alert): Alert {
  return { ...a, symbol: a.symbol.trim(), message: cleanMessage(a.message) };
}

/** The first failure, or null when the alert can be saved. */
export function validateAlert(a: Alert): string | null {
  if (!a.symbol.trim()) return "Choose a symbol";
  if (!isTimeframe(a.timeframe)) return "Choose a timeframe from M1 to MN1";
  if (a.kind === "PRICE" && !(a.level > 0)) return "Enter a price above 0";
  if (a.kind === "RSI" && !(a.level > 0 && a.level < 100)) return "RSI level must be between 0 and 100";
  if ((a.kind === "EMA" || a.kind === "RSI") && !(Number.isInteger(a.length) && a.length >= 1 && a.length <= MAX_ALERT_LENGTH))
    return `Length must be a whole number from 1 to ${MAX_ALERT_LENGTH}`;
  return null;
}

/** 2 decimals from 1,000 up, else 5; trailing zeros dropped; "—" when not finite. */
export function alertNumber(v: number): string {
  if (!Number.isFinite(v)) return "—";
  const t = v.toFixed(Math.abs(v) >= 1000 ? 2 : 5);
  return t.includes(".") ? t.replace(/0+$/, "").replace(/\.$/, "") : t;
}

const CONDITION_TEXT: Record<AlertCondition, string> = { CROSS: "crosses", CROSS_UP: "crosses above", CROSS_DOWN: "crosses below" };

export function describeAlert(a: Pick<Alert, "symbol" | "kind" | "condition" | "level" | "length" | "timeframe">): string {
  const c = CONDITION_TEXT[a.condition] ?? "crosses";
  switch (a.kind) {
    case "EMA":
      return `${a.symbol} ${c} EMA ${a.length} (${a.timeframe})`;
    case "RSI":
      return `${a.symbol} RSI ${a.length} (${a.timeframe}) ${c} ${alertNumber(a.level)}`;
    default:
      return `${a.symbol} ${c} ${alertNumber(a.level)}`;
  }
}

/** The title and body of a fired alert's notification. */
export function firedNotification(f: FiredAlert): { title: string; body: string } {
  const dir = f.direction === "UP" ? "crossed above" : "crossed below";
  let text: string;
  if (f.kind === "EMA") text = `${f.symbol} ${dir} EMA ${f.length} (${f.timeframe}) at ${alertNumber(f.value)}`;
  else if (f.kind === "RSI") text = `${f.symbol} RSI ${f.length} (${f.timeframe}) ${dir} ${alertNumber(f.level)}`;
  else text = `${f.symbol} ${dir} ${alertNumber(f.level)}`;
  const price = `Price ${alertNumber(f.price)}`;
  return { title: `Alert: ${text}`, body: f.message ? `${f.message} · ${price}` : price };
}

const KINDS: readonly AlertKind[] = ["PRICE", "EMA", "RSI"];
const CONDITIONS: readonly AlertCondition[] = ["CROSS", "CROSS_UP", "CROSS_DOWN"];
const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const str = (v: unknown, d = "") => (typeof v === "string" ? v : d);

/** An alert as the Expert Advisor lists it; null without an id. */
export function readAlert(raw: unknown): Alert | null {
  if (!isRecord(raw) || typeof raw.id !== "string" || !raw.id) return null;
  const kind = KINDS.includes(raw.kind as AlertKind) ? (raw.kind as AlertKind) : "PRICE";
  return {
    id: raw.id,
    symbol: str(raw.symbol),
    kind,
    condition: CONDITIONS.includes(raw.condition as AlertCondition) ? (raw.condition as AlertCondition) : "CROSS",
    level: num(raw.level, 0),
    timeframe: isTimeframe(raw.timeframe) ? raw.timeframe : "M15",
    length: num(raw.length, kind === "RSI" ? 14 : 20),
    source: PRICE_SOURCES.some((s) => s.value === raw.source) ? (raw.source as PriceSource) : "close",
    repeat: raw.repeat === "EVERY" ? "EVERY" : "ONCE",
    onBarClose: raw.onBarClose === true,
    message: str(raw.message),
    active: raw.active !== false,
    notifyTelegram: raw.notifyTelegram === true,
    createdAt: num(raw.createdAt, 0),
    firedAt: num(raw.firedAt, 0),
    fireCount: num(raw.fireCount, 0),
  };
}

/** A firing from the event or from storage; null without a string eventId. */
export function readFired(raw: unknown, receivedAt?: number): FiredAlert | null {
  if (!isRecord(raw) || typeof raw.eventId !== "string") return null;
  const { type: _type, ...rest } = raw;
  const kind = KINDS.includes(rest.kind as AlertKind) ? (rest.kind as AlertKind) : "PRICE";
  return {
    ...rest,
    eventId: raw.eventId,
    id: str(rest.id),
    symbol: str(rest.symbol),
    kind,
    level: num(rest.level, NaN),
    length: num(rest.length, 0),
    timeframe: str(rest.timeframe),
    message: str(rest.message),
    fireCount: num(rest.fireCount, 0),
    // the word is the Expert Advisor's, in whatever letter case it writes it
    direction: typeof rest.direction === "string" && rest.direction.toUpperCase() === "UP" ? "UP" : "DOWN",
    price: num(rest.price, NaN),
    value: num(rest.value, NaN),
    receivedAt: receivedAt ?? num(rest.receivedAt, 0),
  };
}

export function readFiredList(raw: unknown): FiredAlert[] {
  return readUniqueList(raw, (r) => readFired(r), (f) => f.eventId, MAX_FIRED);
}

/** The list with a new firing in front (newest 50 kept), or null when its eventId is known. */
export function addFired(list: readonly FiredAlert[], f: FiredAlert): FiredAlert[] | null {
  if (list.some((x) => x.eventId === f.eventId)) return null;
  return [f, ...list].slice(0, MAX_FIRED);
}

export interface AlertPrefs {
  sound: boolean;
  systemNotification: boolean;
}

export function readPrefs(raw: unknown): AlertPrefs {
  const r = isRecord(raw) ? raw : {};
  return { sound: typeof r.sound === "boolean" ? r.sound : true, systemNotification: typeof r.systemNotification === "boolean" ? r.systemNotification : true };
}

/** The chart line's title for a price alert. */
export function alertLineTitle(a: Pick<Alert, "level" | "condition">, digits: number): string {
  return `Alert ${a.level.toFixed(digits)}${a.condition === "CROSS_UP" ? " ↑" : a.condition === "CROSS_DOWN" ? " ↓" : ""}`;
}

/** The SET_ALERT command with every field of the alert. */
export function setAlertCommand(a: Alert): { type: "SET_ALERT"; [k: string]: unknown } {
  return { type: "SET_ALERT", ...a };
}
