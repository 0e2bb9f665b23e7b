// An analysis's trade as drawings: the setup's zone and a position tool.
import { TIMEFRAMES, TIMEFRAME_SECONDS, type Timeframe } from "../contract/types";
import { defaultStyle, drawingId, type Drawing } from "./model";

export interface AnalysisTrade {
  symbol: string;
  chartTimeframe: Timeframe;
  entryTimeframe: Timeframe;
  long: boolean;
  setupName: string;
  zone: { top: number; bottom: number };
  zoneFromTime: number;
  lastTime: number;
  entry: number;
  stop: number;
  target: number;
}

/** The zone (when it has a height) and the trade, ending 30 entry bars after the scan's last bar. */
export function analysisDrawings(t: AnalysisTrade, now = Date.now(), random = Math.random): Drawing[] {
  const right = t.lastTime + 30 * TIMEFRAME_SECONDS[t.entryTimeframe];
  const base = { symbol: t.symbol, createdTimeframe: t.chartTimeframe, timeframes: [...TIMEFRAMES], locked: false };
  const out: Drawing[] = [];
  if (t.zone.top > t.zone.bottom) {
    const color = t.long ? "#16a34a" : "#dc2626";
    out.push({
      ...base,
      id: drawingId(now, random),
      tool: "RECTANGLE",
      p1: { time: t.zoneFromTime, price: t.zone.top },
      p2: { time: right, price: t.zone.bottom },
      style: { ...defaultStyle("RECTANGLE"), color, fillColor: color, textColor: color, label: `AI · ${t.setupName} zone` },
    });
  }
  const tool = t.long ? "LONG_POSITION" : "SHORT_POSITION";
  out.push({
    ...base,
    id: drawingId(now, random),
    tool,
    p1: { time: t.lastTime, price: t.entry },
    p2: { time: right, price: t.target },
    p3: { time: right, price: t.stop },
    style: defaultStyle(tool),
  });
  return out;
}
