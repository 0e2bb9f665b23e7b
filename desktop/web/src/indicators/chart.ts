// The indicators on a chart: EMAs as line series on the price pane, each RSI
// in a pane of its own with its levels and band, session boxes as a canvas
// layer. Values follow the live candle; the legend reads them from here.
import { shallow } from "zustand/shallow";
import { create } from "zustand";
import { LineSeries, LineStyle, type IChartApi, type IPriceLine, type ISeriesApi, type SeriesType, type Time, type UTCTimestamp } from "lightweight-charts";
import { terminal } from "../store/window";
import { seriesKey } from "../contract/rates";
import type { Bar } from "../contract/types";
import { CanvasLayer, dash, withAlpha } from "../kit/canvasLayer";
import type { Indicator } from "./model";
import { createEma, createRsi, type IncrementalSeries } from "./series";
import { SessionBoxes, sessionsShownOn } from "./sessions";
import { useIndicators } from "./store";

const LINE_STYLES = { solid: LineStyle.Solid, dashed: LineStyle.Dashed, dotted: LineStyle.Dotted } as const;

/** The value each indicator shows in the legend: under the crosshair, else the last. */
export const useIndicatorValues = create<{ values: Record<string, string> }>()(() => ({ values: {} }));

interface Live {
  ind: Indicator;
  calc?: IncrementalSeries<unknown>;
  line?: ISeriesApi<"Line">;
  levels?: IPriceLine[];
  layer?: CanvasLayer;
  boxes?: SessionBoxes;
}

const toPoints = (s: IncrementalSeries<unknown>) => {
  const out: { time: UTCTimestamp; value?: number }[] = [];
  for (let i = 0; i < s.times.length; i++) {
    const v = s.values[i];
    out.push(v === null ? { time: s.times[i] as UTCTimestamp } : { time: s.times[i] as UTCTimestamp, value: v });
  }
  return out;
};

export function attachIndicators(chart: IChartApi, candles: ISeriesApi<SeriesType>): () => void {
  let live: Live[] = [];
  let crosshairTime: number | null = null;
  let key = "";

  const bars = (): Bar[] => {
    const s = terminal.getState();
    return s.barsByKey[seriesKey(s.activeSymbol, s.timeframe)] ?? [];
  };

  const digits = () => {
    const s = terminal.getState();
    return s.symbolInfos[s.activeSymbol]?.digits ?? (s.activeSymbol === "XAUUSD" ? 2 : 5);
  };

  const publish = () => {
    const values: Record<string, string> = {};
    const tf = terminal.getState().timeframe;
    for (const l of live) {
      if (l.ind.type === "SESSIONS") {
        values[l.ind.id] = sessionsShownOn(tf) ? "" : "shown up to H1";
        continue;
      }
      const v = l.calc ? (crosshairTime !== null ? l.calc.at(crosshairTime) : null) ?? l.calc.last() : null;
      values[l.ind.id] = v === null ? "" : v.toFixed(l.ind.type === "RSI" ? 2 : digits());
    }
    // A tick that leaves every shown value as it was renders nothing.
    if (!shallow(values, useIndicatorValues.getState().values)) useIndicatorValues.setState({ values });
  };

  const teardown = () => {
    for (const l of live) {
      if (l.line) chart.removeSeries(l.line);
      if (l.layer) candles.detachPrimitive(l.layer);
    }
    live = [];
    // Panes left without series go.
    const panes = chart.panes();
    for (let i = panes.length - 1; i > 0; i--) if (panes[i].getSeries().length === 0) chart.removePane(i);
  };

  const fill = (l: Live, list: Bar[]) => {
    if (l.calc && l.line) {
      l.calc.reset(list);
      l.line.setData(toPoints(l.calc));
    }
    if (l.boxes) {
      l.boxes.reset(list);
      l.layer?.update();
    }
  };

  const build = () => {
    teardown();
    const list = bars();
    const offset = terminal.getState().brokerOffsetSec;
    let pane = 1;
    for (const ind of useIndicators.getState().indicators) {
      if (!ind.visible) continue;
      const l: Live = { ind };
      if (ind.type === "EMA") {
        l.calc = createEma(ind.length, ind.source) as IncrementalSeries<unknown>;
        l.line = chart.addSeries(LineSeries, {
          color: ind.color,
          lineWidth: ind.lineWidth as 1 | 2 | 3 | 4,
          lineStyle: LINE_STYLES[ind.lineStyle],
          lastValueVisible: ind.showPriceLabel,
          priceLineVisible: false,
          crosshairMarkerVisible: false,
        });
      } else if (ind.type === "RSI") {
        l.calc = createRsi(ind.length, ind.source) as IncrementalSeries<unknown>;
        const line = chart.addSeries(
          LineSeries,
          { color: ind.color, lineWidth: ind.lineWidth as 1 | 2 | 3 | 4, priceLineVisible: false, crosshairMarkerVisible: false, autoscaleInfoProvider: () => ({ priceRange: { minValue: 0, maxValue: 100 } }) },
          pane++,
        );
        l.line = line;
        if (ind.showLevels)
          l.levels = [ind.upperLevel, ind.middleLevel, ind.lowerLevel].map((price) =>
            line.createPriceLine({ price, color: ind.levelColor, lineWidth: 1, lineStyle: LineStyle.Dashed, axisLabelVisible: false, title: "" }),
          );
        if (ind.showBand) {
          const band = new CanvasLayer(({ series, ctx, width }) => {
            const a = series.priceToCoordinate(ind.upperLevel);
            const b = series.priceToCoordinate(ind.lowerLevel);
            if (a === null || b === null) return;
            ctx.fillStyle = withAlpha(ind.bandColor, ind.bandOpacity);
            ctx.fillRect(0, Math.min(a, b), width, Math.abs(b - a));
          }, "bottom");
          line.attachPrimitive(band);
        }
      } else {
        const sessions = ind;
        l.boxes = new SessionBoxes(sessions.sessions, offset);
        l.layer = new CanvasLayer(({ chart: c, series, ctx }) => {
          if (!sessionsShownOn(terminal.getState().timeframe) || !l.boxes) return;
          const ts = c.timeScale();
          const step = ts.options().barSpacing;
          for (const box of l.boxes.recent(sessions.daysBack)) {
            const x1 = ts.timeToCoordinate(box.startTime as Time);
            const x2 = ts.timeToCoordinate(box.endTime as Time);
            const y1 = series.priceToCoordinate(box.high);
            const y2 = series.priceToCoordinate(box.low);
            if (x1 === null || x2 === null || y1 === null || y2 === null) continue;
            const left = x1 - step / 2;
            const w = x2 - x1 + step;
            ctx.fillStyle = withAlpha(box.color, sessions.fillOpacity);
            ctx.fillRect(left, y1, w, y2 - y1);
            if (sessions.showBorder) {
              ctx.strokeStyle = withAlpha(box.color, 0.6);
              ctx.lineWidth = 1;
              dash(ctx, "solid", 1);
              ctx.strokeRect(left, y1, w, y2 - y1);
            }
            ctx.fillStyle = box.color;
            ctx.font = "11px sans-serif";
            if (sessions.showLabels) ctx.fillText(box.name, left + 3, y1 - 4);
            if (sessions.showHighLow) {
              const d = digits();
              ctx.fillText(box.high.toFixed(d), left + w + 3, y1 + 4);
              ctx.fillText(box.low.toFixed(d), left + w + 3, y2 + 4);
            }
          }
        }, "bottom");
        candles.attachPrimitive(l.layer);
      }
      live.push(l);
      fill(l, list);
    }
    publish();
  };

  const refill = () => {
    const list = bars();
    for (const l of live) fill(l, list);
    publish();
  };

  const onTick = () =>
    queueMicrotask(() => {
      // The chart has put the tick into its last candle by now.
      const last = bars().at(-1);
      if (!last) return;
      for (const l of live) {
        if (l.calc && l.line && l.calc.update(last)) {
          const v = l.calc.last();
          l.line.update(v === null ? { time: last.time as UTCTimestamp } : { time: last.time as UTCTimestamp, value: v });
        }
        if (l.boxes) {
          l.boxes.update(last);
          l.layer?.update();
        }
      }
      if (crosshairTime === null) publish();
    });

  let stopTicks = () => {};
  const follow = () => {
    const s = terminal.getState();
    const k = seriesKey(s.activeSymbol, s.timeframe);
    if (k === key) return;
    key = k;
    stopTicks();
    stopTicks = terminal.ticks.listen(s.activeSymbol, onTick);
  };

  const onCrosshair = (p: { time?: Time }) => {
    crosshairTime = typeof p.time === "number" ? p.time : null;
    publish();
  };
  chart.subscribeCrosshairMove(onCrosshair);

  follow();
  build();
  const stops = [
    useIndicators.subscribe((s, prev) => s.indicators !== prev.indicators && build()),
    terminal.subscribe((s, prev) => {
      if (s.activeSymbol !== prev.activeSymbol || s.timeframe !== prev.timeframe) {
        follow();
        build();
      } else if (s.barsByKey !== prev.barsByKey || s.brokerOffsetSec !== prev.brokerOffsetSec) {
        if (s.brokerOffsetSec !== prev.brokerOffsetSec) build();
        else refill();
      }
    }),
  ];
  return () => {
    for (const s of stops) s();
    stopTicks();
    chart.unsubscribeCrosshairMove(onCrosshair);
    teardown();
  };
}
