// Charts by TradingView Lightweight Charts™ (Copyright © TradingView, Inc.,
// https://www.tradingview.com/); the attribution link is in Chart Settings.
import { useEffect, useRef, useState, type RefObject } from "react";
import {
  CandlestickSeries,
  HistogramSeries,
  LineStyle,
  MismatchDirection,
  type AutoscaleInfo,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type Time,
  type UTCTimestamp,
} from "lightweight-charts";
import { useTerminal, terminal } from "../../store/window";
import { seriesKey } from "../../contract/rates";
import { applyTick, candleTimerText, fallbackPrecision } from "../../contract/candles";
import { dayKey } from "../../contract/timefmt";
import { TIMEFRAME_SECONDS, type Bar, type Timeframe } from "../../contract/types";
import type { ChartSettings } from "../../contract/settings";
import { SessionBreaks } from "./sessionBreaks";
import { timeFormatters } from "./axis";
import { candleLook, chartLook, newChart, toCandle } from "../../kit/chartLook";
import { attachTradeOverlays } from "../../trading/overlays";
import { BID_ASK_TAG_PX } from "../../trading/labels";
import { attachIndicators } from "../../indicators/chart";
import { IndicatorLegend } from "../../indicators/ui/IndicatorsUi";
import { attachDrawings } from "../../drawings/chart";
import { DrawingLayerUi } from "../../drawings/ui/DrawingToolbar";
import { ActionMenu } from "./ActionMenu";

const UP_VOLUME = "rgba(22, 163, 74, 0.28)";
const DOWN_VOLUME = "rgba(220, 38, 38, 0.28)";
const STILL_WAITING_MS = 15_000;
const OLDER_WITHIN_BARS = 300;

interface Api {
  chart: IChartApi;
  candles: ISeriesApi<"Candlestick">;
  volume: ISeriesApi<"Histogram">;
  breaks: SessionBreaks;
  bid: IPriceLine | null;
  ask: IPriceLine | null;
}

/** The candles' price range widened to the shown bid and ask of the chart's symbol. */
function withQuote(info: AutoscaleInfo | null, s: ReturnType<typeof terminal.getState>): AutoscaleInfo | null {
  const t = s.chartSettings.showBidAskLines ? terminal.ticks.latest(s.activeSymbol) : undefined;
  if (!info?.priceRange || !t || !(t.bid > 0) || !(t.ask > 0)) return info;
  const { minValue, maxValue } = info.priceRange;
  return { ...info, priceRange: { minValue: Math.min(minValue, t.bid, t.ask), maxValue: Math.max(maxValue, t.bid, t.ask) } };
}

const toVolume = (b: Bar) => ({ time: b.time as UTCTimestamp, value: b.volume, color: b.close >= b.open ? UP_VOLUME : DOWN_VOLUME });

function breakTimes(bars: Bar[], tf: Timeframe, s: ChartSettings, offset: number): number[] {
  if (!s.showSessionBreaks || TIMEFRAME_SECONDS[tf] >= TIMEFRAME_SECONDS.D1) return [];
  const out: number[] = [];
  let prev = "";
  for (const b of bars) {
    const k = dayKey(b.time, s.timezone, offset);
    if (prev && k !== prev) out.push(b.time);
    prev = k;
  }
  return out;
}

export function ChartView({ onApi, onBarClick }: { onApi?: (chart: IChartApi | null) => void; onBarClick?: (time: number) => void }) {
  const host = useRef<HTMLDivElement>(null);
  const api = useRef<Api | null>(null);
  const symbol = useTerminal((s) => s.activeSymbol);
  const tf = useTerminal((s) => s.timeframe);
  const key = seriesKey(symbol, tf);
  const bars = useTerminal((s) => s.barsByKey[key]);
  const mark = useTerminal((s) => s.historyByKey[key]);
  const answered = useTerminal((s) => s.answeredByKey[key] === true);
  const settings = useTerminal((s) => s.chartSettings);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const info = useTerminal((s) => s.symbolInfos[symbol]);
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const [stillWaiting, setStillWaiting] = useState(false);
  const shown = useRef<{ key: string; first: number; length: number } | null>(null);

  // The chart itself, once.
  useEffect(() => {
    const chart = newChart(host.current!, { crosshair: { mode: 0 } });
    const candles = chart.addSeries(CandlestickSeries, {
      borderVisible: false,
      // The price scale keeps the live bid and ask in view, also when they have left the loaded candles' range.
      autoscaleInfoProvider: (own: () => AutoscaleInfo | null) => withQuote(own(), terminal.getState()),
    });
    const volume = chart.addSeries(HistogramSeries, {
      priceScaleId: "vx-volume",
      priceFormat: { type: "volume" },
      lastValueVisible: false,
      priceLineVisible: false,
    });
    chart.priceScale("vx-volume").applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
    const breaks = new SessionBreaks();
    candles.attachPrimitive(breaks);
    const detachTrading = attachTradeOverlays(chart, candles, host.current!);
    const detachIndicators = attachIndicators(chart, candles);
    const detachDrawings = attachDrawings(chart, candles, host.current!);
    chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
      if (range && range.from < OLDER_WITHIN_BARS) terminal.getState().loadOlderBars();
    });
    api.current = { chart, candles, volume, breaks, bid: null, ask: null };
    onApi?.(chart);
    return () => {
      onApi?.(null);
      detachTrading();
      detachIndicators();
      detachDrawings();
      api.current = null;
      shown.current = null;
      chart.remove();
    };
  }, [onApi]);

  // A click on a candle, while something wants one (the replay's start is picked so).
  useEffect(() => {
    const a = api.current;
    if (!a || !onBarClick) return;
    const onClick = (p: { time?: unknown }) => {
      if (typeof p.time === "number") onBarClick(p.time);
    };
    a.chart.subscribeClick(onClick);
    return () => a.chart.unsubscribeClick(onClick);
  }, [onBarClick]);

  // Look, clocks and the price format.
  useEffect(() => {
    const a = api.current;
    if (!a) return;
    const ap = settings.appearance;
    a.chart.applyOptions({
      ...chartLook(ap),
      localization: { timeFormatter: timeFormatters(settings.timezone, settings.hour12, offset).timeFormatter },
      timeScale: { tickMarkFormatter: timeFormatters(settings.timezone, settings.hour12, offset).tickMarkFormatter },
    });
    const prec = info ? { digits: info.digits, point: info.point } : fallbackPrecision(symbol);
    a.candles.applyOptions({
      ...candleLook(ap),
      priceFormat: { type: "price", precision: prec.digits, minMove: prec.point > 0 ? prec.point : Math.pow(10, -prec.digits) },
      lastValueVisible: !settings.showBidAskLines,
      priceLineVisible: !settings.showBidAskLines,
    });
    a.volume.applyOptions({ visible: settings.showVolume });
  }, [settings, offset, info, symbol]);

  // Bars: a new instrument resets the view; older bars keep what the user looks at.
  useEffect(() => {
    const a = api.current;
    if (!a) return;
    const list = bars ?? [];
    const prev = shown.current;
    const range = a.chart.timeScale().getVisibleLogicalRange();
    a.candles.setData(list.map(toCandle));
    a.volume.setData(settings.showVolume ? list.map(toVolume) : []);
    if (!prev || prev.key !== key) {
      a.chart.timeScale().resetTimeScale();
      a.chart.priceScale("right").applyOptions({ autoScale: true });
    } else if (range && list.length && prev.first > list[0].time) {
      const added = list.findIndex((b) => b.time >= prev.first);
      if (added > 0) a.chart.timeScale().setVisibleLogicalRange({ from: range.from + added, to: range.to + added });
    }
    shown.current = { key, first: list[0]?.time ?? 0, length: list.length };
    a.breaks.set(breakTimes(list, tf, settings, offset), settings.appearance.textColor + "40");
  }, [bars, key, tf, settings, offset]);

  // Live ticks move the last candle and the bid and ask lines without a store
  // render. Every tick shapes the stored candle; the chart is handed the
  // candles and lines once per batch of events, right after it, and draws them
  // in its own next frame, together with whatever else the batch changed on
  // the page (handing them over from a frame callback would put the chart's
  // drawing in the frame after, one more screen update per tick).
  useEffect(() => {
    const a = api.current;
    if (!a) return;
    const { ticks } = terminal;
    const bars = new Map<number, Bar>();
    let quote: { bid: number; ask: number } | null = null;
    let planned = false;
    let live = true;
    const flush = () => {
      planned = false;
      if (!live) return;
      const s = terminal.getState();
      const showVolume = s.chartSettings.showVolume;
      // Bars that came in since may have replaced the series: a candle older
      // than its last is theirs now.
      const newest = (a.candles.dataByIndex(Number.MAX_SAFE_INTEGER, MismatchDirection.NearestLeft)?.time as number | undefined) ?? -Infinity;
      for (const t of [...bars.keys()].sort((x, y) => x - y)) {
        const bar = bars.get(t)!;
        if (t < newest) continue;
        a.candles.update(toCandle(bar));
        if (showVolume) a.volume.update(toVolume(bar));
      }
      bars.clear();
      const q = quote;
      quote = null;
      if (!q || !s.chartSettings.showBidAskLines) return;
      if (!a.bid) a.bid = a.candles.createPriceLine({ price: q.bid, color: "#94a3b8", lineWidth: 1, lineStyle: LineStyle.Solid, axisLabelVisible: true, title: "Bid" });
      else if (a.bid.options().price !== q.bid) a.bid.applyOptions({ price: q.bid });
      if (!a.ask) a.ask = a.candles.createPriceLine({ price: q.ask, color: "#ef4444", lineWidth: 1, lineStyle: LineStyle.Solid, axisLabelVisible: true, title: "Ask" });
      else if (a.ask.options().price !== q.ask) a.ask.applyOptions({ price: q.ask });
    };
    const stop = ticks.listen(symbol, (t) => {
      const s = terminal.getState();
      const list = s.barsByKey[key];
      if (list && list.length) {
        const r = applyTick(list[list.length - 1], t.bid, t.ts ?? Date.now() + s.brokerOffsetSec * 1000, tf);
        if (r) {
          s.applyLiveBar(key, r.bar, r.opened);
          bars.set(r.bar.time, r.bar);
        }
      }
      quote = { bid: t.bid, ask: t.ask };
      if (!planned) {
        planned = true;
        queueMicrotask(flush);
      }
    });
    return () => {
      stop();
      live = false;
      if (a.bid) a.candles.removePriceLine(a.bid);
      if (a.ask) a.candles.removePriceLine(a.ask);
      a.bid = a.ask = null;
    };
  }, [symbol, tf, key, settings.showBidAskLines]);

  const sessionClosed = info?.sessionOpen === false;

  const waiting = !answered && (bars?.length ?? 0) === 0 && mt5Connected;
  useEffect(() => {
    setStillWaiting(false);
    if (!waiting) return;
    const id = setTimeout(() => setStillWaiting(true), STILL_WAITING_MS);
    return () => clearTimeout(id);
  }, [waiting, key]);

  return (
    <div className="vx-chart-wrap" data-testid="chart" data-bars={bars?.length ?? 0} data-history={mark}>
      <div className="vx-chart" ref={host} />
      <IndicatorLegend />
      <DrawingLayerUi />
      <ActionMenu />
      {settings.showCandleTimer && !sessionClosed && <CandleTimer api={api} symbol={symbol} tf={tf} />}
      {waiting && (
        <div className="vx-overlay" role="status">
          <span>
            Loading {symbol} {tf} candles…
          </span>
          {stillWaiting && <span>Still waiting for MT5. Check that MetaTrader 5 is open and ZeziziVE is running on a chart.</span>}
        </div>
      )}
      {answered && (bars?.length ?? 0) === 0 && (
        <div className="vx-overlay" role="status">
          <span>
            MT5 has no {tf} history for {symbol}
          </span>
        </div>
      )}
      {mark === "loading" && <div className="vx-overlay-note">Loading older candles…</div>}
    </div>
  );
}

/**
 * The countdown to the next candle, once a second, at the bid (or the last
 * close): a leaf of its own, so that its second-by-second render touches
 * nothing else on the chart.
 */
function CandleTimer({ api, symbol, tf }: { api: RefObject<Api | null>; symbol: string; tf: Timeframe }) {
  const [timer, setTimer] = useState<{ text: string; y: number; x: number } | null>(null);
  useEffect(() => {
    const key = seriesKey(symbol, tf);
    const tickTimer = () => {
      const a = api.current;
      const s = terminal.getState();
      const price = terminal.ticks.latest(symbol)?.bid ?? s.barsByKey[key]?.at(-1)?.close;
      if (!a || price === undefined) return setTimer(null);
      const y = a.candles.priceToCoordinate(price);
      if (y === null) return setTimer(null);
      // On the bid's line, just left of its tag: on the price axis it would cover other prices.
      const x = a.chart.timeScale().width() - (s.chartSettings.showBidAskLines ? BID_ASK_TAG_PX + 2 : 2);
      const text = candleTimerText(Date.now() / 1000 + s.brokerOffsetSec, tf);
      setTimer((t) => (t && t.text === text && t.y === y && t.x === x ? t : { text, y, x }));
    };
    tickTimer();
    const id = setInterval(tickTimer, 1000);
    return () => clearInterval(id);
  }, [api, symbol, tf]);
  if (!timer) return null;
  return (
    <span className="vx-timer" style={{ top: timer.y, left: timer.x }} data-testid="candle-timer">
      {timer.text}
    </span>
  );
}

export type { Time };
