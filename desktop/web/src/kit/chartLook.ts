// What the live chart and the replay chart share: how a chart is created, how
// the appearance settings colour it, and the bar as a candle.
import { ColorType, createChart, type ChartOptions, type DeepPartial, type UTCTimestamp } from "lightweight-charts";
import type { Appearance } from "../contract/settings";
import type { Bar } from "../contract/types";

export const toCandle = (b: Bar) => ({ time: b.time as UTCTimestamp, open: b.open, high: b.high, low: b.low, close: b.close });

/** A chart in the host element, sized with it; `extra` adds to the shared options. */
export function newChart(host: HTMLElement, extra: DeepPartial<ChartOptions> = {}) {
  return createChart(host, {
    autoSize: true,
    layout: { attributionLogo: false, fontSize: 11 },
    timeScale: { timeVisible: true, secondsVisible: false, rightOffset: 6 },
    rightPriceScale: { borderVisible: false },
    ...extra,
  });
}

/** The chart's background, text and grid from the appearance settings. */
export function chartLook(ap: Appearance) {
  return {
    layout: { background: { type: ColorType.Solid, color: ap.backgroundColor }, textColor: ap.textColor },
    grid: { vertLines: { color: ap.gridColor, visible: ap.gridVisible }, horzLines: { color: ap.gridColor, visible: ap.gridVisible } },
  };
}

/** The candles' colours from the appearance settings. */
export function candleLook(ap: Appearance) {
  return { upColor: ap.upColor, downColor: ap.downColor, wickUpColor: ap.wickUpColor, wickDownColor: ap.wickDownColor };
}
