// The economic calendar panel's rules: the impact filter, the countdown to the
// next high-impact event, the news blocker's marks and the AI model's name.
import { isRecord } from "../contract/storage";

export type Impact = "HIGH" | "MEDIUM" | "LOW";
export const IMPACT_LABEL: Record<Impact, string> = { HIGH: "High", MEDIUM: "Medium", LOW: "Low" };

export interface AiBrief {
  affectedInstruments: string[];
  bullishScenario: string;
  bearishScenario: string;
  volatilityWarning: string;
  model: string;
  phase: string;
}

export interface CalendarEvent {
  id: string;
  title: string;
  currency: string;
  impact: Impact;
  eventTime: string;
  actual: string | null;
  forecast: string | null;
  previous: string | null;
  ai: AiBrief | null;
}

export type ImpactFilter = "HIGH" | "HIGH_MEDIUM" | "ALL";
export const IMPACT_FILTERS: readonly { key: ImpactFilter; label: string }[] = [
  { key: "HIGH", label: "High" },
  { key: "HIGH_MEDIUM", label: "High + Medium" },
  { key: "ALL", label: "All" },
];

const str = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? null : String(v));

function readBrief(v: unknown): AiBrief | null {
  if (!isRecord(v)) return null;
  return {
    affectedInstruments: Array.isArray(v.affectedInstruments) ? v.affectedInstruments.filter((s): s is string => typeof s === "string") : [],
    bullishScenario: str(v.bullishScenario) ?? "",
    bearishScenario: str(v.bearishScenario) ?? "",
    volatilityWarning: str(v.volatilityWarning) ?? "",
    model: str(v.model) ?? "",
    phase: str(v.phase) ?? "",
  };
}

export function readEvents(v: unknown): CalendarEvent[] {
  if (!Array.isArray(v)) return [];
  const out: CalendarEvent[] = [];
  for (const e of v) {
    if (!isRecord(e) || typeof e.eventTime !== "string") continue;
    const impact: Impact = e.impact === "HIGH" || e.impact === "MEDIUM" ? e.impact : "LOW";
    out.push({
      id: String(e.id ?? `${e.eventTime}:${e.title}`),
      title: str(e.title) ?? "",
      currency: str(e.currency) ?? "",
      impact,
      eventTime: e.eventTime,
      actual: str(e.actual),
      forecast: str(e.forecast),
      previous: str(e.previous),
      ai: readBrief(e.ai),
    });
  }
  return out;
}

export function passes(filter: ImpactFilter, impact: Impact): boolean {
  return filter === "ALL" || impact === "HIGH" || (filter === "HIGH_MEDIUM" && impact === "MEDIUM");
}

/** The events shown: those passing the filter, by event time (as text). */
export function shownEvents(events: readonly CalendarEvent[], filter: ImpactFilter): CalendarEvent[] {
  return events.filter((e) => passes(filter, e.impact)).sort((a, b) => (a.eventTime < b.eventTime ? -1 : a.eventTime > b.eventTime ? 1 : 0));
}

/** The time left in whole minutes, rounded: "{}d {}h" from a day on, "{}h {}m" from an hour on, else "{}m". */
export function countdownText(ms: number): string {
  const m = Math.max(0, Math.round(ms / 60_000));
  if (m >= 1440) return `${Math.floor(m / 1440)}d ${Math.floor((m % 1440) / 60)}h`;
  if (m >= 60) return `${Math.floor(m / 60)}h ${m % 60}m`;
  return `${m}m`;
}

/** The first high-impact event (in the loaded order) later than now. */
export function nextHighImpact(events: readonly CalendarEvent[], now: number): CalendarEvent | null {
  return events.find((e) => e.impact === "HIGH" && Date.parse(e.eventTime) > now) ?? null;
}

/** Whether the news blocker holds trades around this event now. */
export function isBlocking(e: CalendarEvent, now: number, bufferMinutes: number): boolean {
  const t = Date.parse(e.eventTime);
  return e.impact === "HIGH" && Number.isFinite(t) && Math.abs(t - now) <= bufferMinutes * 60_000;
}

const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** The AI model's name as the brief shows it. */
export function modelName(id: string): string {
  for (const [prefix, name] of [["claude-haiku", "Claude Haiku"], ["claude-sonnet", "Claude Sonnet"], ["claude-opus", "Claude Opus"]] as const) {
    if (id.startsWith(prefix)) return name;
  }
  const g = /^gemini-([^-]+)-(.+)$/.exec(id);
  if (g) return `Gemini ${g[1]} ${g[2].split("-").map(cap).join("-")}`;
  return id;
}

export const NOW_REFRESH_MS = 30_000;
export const RELOAD_MIN_GAP_MS = 1_000;

/**
 * Holds calendar reloads to at most one a second: a request inside the gap
 * is deferred to its end, and requests meanwhile fold into that one.
 */
export class ReloadGuard {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | undefined;
  constructor(
    private readonly run: () => void,
    private readonly now: () => number = Date.now,
  ) {}

  request() {
    if (this.timer) return;
    const wait = this.last + RELOAD_MIN_GAP_MS - this.now();
    if (wait <= 0) this.fire();
    else this.timer = setTimeout(() => this.fire(), wait);
  }

  private fire() {
    this.timer = undefined;
    this.last = this.now();
    this.run();
  }

  dispose() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
