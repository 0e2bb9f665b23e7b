import { isRecord, readJson, writeJson, defaultStorage, type KeyValueStore } from "./storage";

export const CHART_SETTINGS_KEY = "vantorix:chart-settings:v1";

export type PresetName = "dark" | "midnight" | "classic" | "light";

export interface Appearance {
  preset: PresetName | "custom" | string;
  backgroundColor: string;
  textColor: string;
  gridColor: string;
  gridVisible: boolean;
  upColor: string;
  downColor: string;
  wickUpColor: string;
  wickDownColor: string;
}

export interface ChartSettings {
  timezone: string;
  hour12: boolean;
  showSessionBreaks: boolean;
  showVolume: boolean;
  showBidAskLines: boolean;
  showCandleTimer: boolean;
  appearance: Appearance;
}

function preset(name: PresetName, c: [string, string, string, string, string, string, string]): Appearance {
  return {
    preset: name,
    backgroundColor: c[0],
    textColor: c[1],
    gridColor: c[2],
    gridVisible: true,
    upColor: c[3],
    downColor: c[4],
    wickUpColor: c[5],
    wickDownColor: c[6],
  };
}

export const PRESETS: Record<PresetName, Appearance> = {
  dark: preset("dark", ["#0b0f17", "#94a3b8", "#161e2e", "#16a34a", "#dc2626", "#16a34a", "#dc2626"]),
  midnight: preset("midnight", ["#04070d", "#9ca3af", "#111827", "#0ea5e9", "#f43f5e", "#38bdf8", "#fb7185"]),
  classic: preset("classic", ["#131722", "#b2b5be", "#1e222d", "#089981", "#f23645", "#089981", "#f23645"]),
  light: preset("light", ["#ffffff", "#334155", "#e2e8f0", "#16a34a", "#dc2626", "#16a34a", "#dc2626"]),
};

export const PRESET_LABELS: Record<PresetName, string> = {
  dark: "Dark",
  midnight: "Midnight",
  classic: "Classic",
  light: "Light",
};

export function defaultChartSettings(): ChartSettings {
  return {
    timezone: "UTC",
    hour12: false,
    showSessionBreaks: false,
    showVolume: false,
    showBidAskLines: true,
    showCandleTimer: true,
    appearance: { ...PRESETS.dark },
  };
}

const COLOR = /^#[0-9a-fA-F]{3,8}$|^rgba?\([\d\s.,%]+\)$/;

/**
 * Stored settings over the defaults, and the stored appearance over the
 * default appearance, field by field: a field of the wrong type keeps its
 * default, and a setting added later takes its default.
 */
export function mergeChartSettings(stored: unknown): ChartSettings {
  const out = defaultChartSettings();
  if (!isRecord(stored)) return out;
  if (typeof stored.timezone === "string" && stored.timezone.trim()) out.timezone = stored.timezone;
  for (const k of ["hour12", "showSessionBreaks", "showVolume", "showBidAskLines", "showCandleTimer"] as const) {
    if (typeof stored[k] === "boolean") out[k] = stored[k] as boolean;
  }
  const a = stored.appearance;
  if (isRecord(a)) {
    if (typeof a.preset === "string") out.appearance.preset = a.preset;
    if (typeof a.gridVisible === "boolean") out.appearance.gridVisible = a.gridVisible;
    for (const k of ["backgroundColor", "textColor", "gridColor", "upColor", "downColor", "wickUpColor", "wickDownColor"] as const) {
      const v = a[k];
      if (typeof v === "string" && COLOR.test(v.trim())) out.appearance[k] = v.trim();
    }
  }
  return out;
}

export function loadChartSettings(store: KeyValueStore | undefined = defaultStorage()): ChartSettings {
  return mergeChartSettings(readJson(CHART_SETTINGS_KEY, store));
}

export function saveChartSettings(s: ChartSettings, store: KeyValueStore | undefined = defaultStorage()) {
  writeJson(CHART_SETTINGS_KEY, s, store);
}
