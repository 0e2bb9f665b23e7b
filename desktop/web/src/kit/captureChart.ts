// The chart a screenshot takes: the chart view on screen (the live chart, or
// the replay chart while a backtest runs) hands its chart over here, and the
// journal frames it when it takes a picture.
import type { IChartApi } from "lightweight-charts";

let chartApi: IChartApi | null = null;

/** The main chart view hands its chart over (null when it goes). */
export function setCaptureChart(c: IChartApi | null) {
  chartApi = c;
}

/** A chart that goes releases the capture only when it still holds it. */
export function releaseCaptureChart(c: IChartApi) {
  if (chartApi === c) chartApi = null;
}

export const chartReady = () => chartApi !== null;

/** The chart a picture is taken of; null when no chart is showing. */
export const captureChart = () => chartApi;
