import { useEffect, useRef } from "react";
import { releaseCaptureChart, setCaptureChart } from "../../kit/captureChart";
import { CandlestickSeries, type IChartApi, type ISeriesApi } from "lightweight-charts";
import { backtest, useBacktest } from "../window";
import { useTerminal } from "../../store/window";
import { candleLook, chartLook, newChart, toCandle } from "../../kit/chartLook";

/** The main chart during a replay: only the bars up to the cursor, drawn bar by bar as they close. */
export function ReplayChart() {
  const host = useRef<HTMLDivElement>(null);
  const api = useRef<{ chart: IChartApi; candles: ISeriesApi<"Candlestick"> } | null>(null);
  const visible = useBacktest((s) => s.replay.visible);
  const phase = useBacktest((s) => s.replay.phase);
  const note = useBacktest((s) => s.replay.note);
  const appearance = useTerminal((s) => s.chartSettings.appearance);
  const drawn = useRef(0);

  useEffect(() => {
    const chart = newChart(host.current!);
    const candles = chart.addSeries(CandlestickSeries, { borderVisible: false });
    api.current = { chart, candles };
    setCaptureChart(chart);
    const stop = backtest.onBars((closed, forming) => {
      for (const b of closed) candles.update(toCandle(b));
      if (forming) candles.update(toCandle(forming));
      drawn.current += closed.length;
    });
    return () => {
      stop();
      api.current = null;
      releaseCaptureChart(chart);
      chart.remove();
    };
  }, []);

  useEffect(() => {
    api.current?.chart.applyOptions(chartLook(appearance));
    api.current?.candles.applyOptions(candleLook(appearance));
  }, [appearance]);

  useEffect(() => {
    const a = api.current;
    if (!a) return;
    a.candles.setData(visible.map(toCandle));
    drawn.current = visible.length;
  }, [visible]);

  return (
    <div className="vx-chart-wrap" data-testid="replay-chart" data-bars={visible.length}>
      <div className="vx-chart" ref={host} />
      {phase === "loading" && (
        <div className="vx-overlay" role="status">
          <span>{note}</span>
        </div>
      )}
    </div>
  );
}
