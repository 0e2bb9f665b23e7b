import { isTimeframe, type Timeframe } from "./types";

export const PANEL_KEYS = [
  "POSITIONS",
  "PENDING",
  "HISTORY",
  "CALENDAR",
  "ANALYTICS",
  "JOURNAL",
  "ALERTS",
  "RISK_RULES",
  "DISCIPLINE",
  "COMMUNITY",
] as const;
export type PanelKey = (typeof PANEL_KEYS)[number];

export const PANEL_TITLES: Record<PanelKey, string> = {
  POSITIONS: "Open Positions",
  PENDING: "Pending Orders",
  HISTORY: "History",
  CALENDAR: "Calendar",
  ANALYTICS: "Analytics",
  JOURNAL: "Journal",
  ALERTS: "Alerts",
  RISK_RULES: "Risk Guard Rules",
  DISCIPLINE: "Discipline",
  COMMUNITY: "Community",
};

export function isPanelKey(v: unknown): v is PanelKey {
  return typeof v === "string" && (PANEL_KEYS as readonly string[]).includes(v);
}

export type WindowRole =
  | { kind: "main"; id: "main" }
  | { kind: "ticket"; id: "ticket" }
  | { kind: "panel"; id: string; panel: PanelKey }
  | { kind: "chart"; id: string; symbol: string; timeframe: Timeframe };

const CHART_ID = /^chart-[a-z0-9-]{1,40}$/;

function validSymbol(s: string): boolean {
  if (s.length < 1 || s.length > 64) return false;
  for (const ch of s) if (ch.charCodeAt(0) < 0x20) return false;
  return true;
}

/** The window's role from its URL fragment (with or without the leading "#"). */
export function roleFromFragment(fragment: string, nowMs: number = Date.now()): WindowRole {
  const params = new URLSearchParams(fragment.startsWith("#") ? fragment.slice(1) : fragment);
  const panel = params.get("panel");
  if (panel === "TICKET") return { kind: "ticket", id: "ticket" };
  if (panel === "BACKTEST") return { kind: "panel", id: "panel-positions", panel: "POSITIONS" };
  if (isPanelKey(panel)) return { kind: "panel", id: `panel-${panel.toLowerCase()}`, panel };
  const chart = params.get("chart");
  if (chart !== null) {
    const symbol = chart.trim();
    if (validSymbol(symbol)) {
      const tf = params.get("tf");
      const id = params.get("id") ?? "";
      return {
        kind: "chart",
        symbol,
        timeframe: isTimeframe(tf) ? tf : "M15",
        id: CHART_ID.test(id) ? id : `chart-${nowMs.toString(36)}`,
      };
    }
  }
  return { kind: "main", id: "main" };
}

/** The fragment of a chart window: chart, tf and id, in that order. */
export function chartFragment(symbol: string, timeframe: Timeframe, id: string): string {
  const p = new URLSearchParams();
  p.set("chart", symbol);
  p.set("tf", timeframe);
  p.set("id", id);
  return p.toString();
}

/** A window id as the user reads it. */
export function windowName(id: string): string {
  if (id === "main") return "Main window";
  const m = /^chart-(\d+)$/.exec(id);
  if (m) return `Chart ${m[1]}`;
  return "Chart window";
}

/** The native title of a window other than the main one; undefined for the main window. */
export function windowTitle(role: WindowRole, opts: { symbol?: string; timeframe?: string; followed?: string; backtest?: boolean }): string | undefined {
  switch (role.kind) {
    case "main":
      return undefined;
    case "chart":
      return `Vantorix — ${opts.symbol ?? role.symbol} · ${opts.timeframe ?? role.timeframe}`;
    case "panel":
      return `Vantorix — ${PANEL_TITLES[role.panel]}${opts.backtest ? " (Backtest)" : ""}`;
    case "ticket":
      return opts.followed ? `Vantorix — Order Ticket · ${opts.followed}` : "Vantorix — Order Ticket";
  }
}
