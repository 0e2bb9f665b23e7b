// The framed chart image: the chart with its overlays, under a header with
// the product, the instrument and a note, above a footer with the maker's
// address, of the chart the chart view handed to the capture slot.
import { captureChart } from "../kit/captureChart";
import { CLOUD_ADDRESS as MAKER_ADDRESS } from "../cloud/address";

export const HEADER_PX = 40;
export const FOOTER_PX = 26;
export const FOOTER_TEXT = "Charted with Vantorix Terminal";

const cssVar = (name: string, fallback: string) => {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  } catch {
    return fallback;
  }
};

/** The chart framed on a new canvas; null when no chart is showing. */
export function framedChart(symbol: string, timeframe: string, note: string, at = new Date()): HTMLCanvasElement | null {
  const chartApi = captureChart();
  if (!chartApi) return null;
  const shot = chartApi.takeScreenshot();
  const dpr = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
  const head = Math.round(HEADER_PX * dpr);
  const foot = Math.round(FOOTER_PX * dpr);
  const c = document.createElement("canvas");
  c.width = shot.width;
  c.height = shot.height + head + foot;
  const ctx = c.getContext("2d");
  if (!ctx) return null;
  const surface = cssVar("--vx-surface", "#111827");
  const text = cssVar("--vx-text", "#e5e7eb");
  const muted = cssVar("--vx-muted", "#9ca3af");
  const accent = cssVar("--vx-accent", "#38bdf8");
  const border = cssVar("--vx-border", "#1f2937");
  ctx.fillStyle = surface;
  ctx.fillRect(0, 0, c.width, c.height);
  ctx.drawImage(shot, 0, head);
  ctx.fillStyle = border;
  ctx.fillRect(0, head - Math.max(1, dpr), c.width, Math.max(1, dpr));
  ctx.fillRect(0, head + shot.height, c.width, Math.max(1, dpr));
  const pad = 12 * dpr;
  ctx.textBaseline = "middle";
  // the product icon: the accent tile with its letter
  const icon = 20 * dpr;
  ctx.fillStyle = accent;
  ctx.fillRect(pad, (head - icon) / 2, icon, icon);
  ctx.fillStyle = surface;
  ctx.font = `bold ${13 * dpr}px sans-serif`;
  ctx.textAlign = "center";
  ctx.fillText("V", pad + icon / 2, head / 2);
  ctx.textAlign = "left";
  ctx.fillStyle = text;
  ctx.font = `bold ${14 * dpr}px sans-serif`;
  let x = pad + icon + 8 * dpr;
  ctx.fillText("Vantorix", x, head / 2);
  x += ctx.measureText("Vantorix").width + 10 * dpr;
  ctx.font = `600 ${13 * dpr}px sans-serif`;
  ctx.fillText([symbol, timeframe, note].filter(Boolean).join(" · "), x, head / 2);
  ctx.font = `500 ${11.5 * dpr}px sans-serif`;
  ctx.fillStyle = muted;
  ctx.textAlign = "right";
  ctx.fillText(at.toLocaleString(), c.width - pad, head / 2);
  const fy = head + shot.height + foot / 2;
  ctx.textAlign = "left";
  ctx.fillText(FOOTER_TEXT, pad, fy);
  ctx.textAlign = "right";
  ctx.fillStyle = accent;
  ctx.fillText(MAKER_ADDRESS, c.width - pad, fy);
  return c;
}

export function canvasBlob(c: HTMLCanvasElement, type = "image/png", quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("The chart image could not be made"))), type, quality));
}
