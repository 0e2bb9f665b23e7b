import { useCallback, useRef, useState } from "react";
import type { IChartApi } from "lightweight-charts";
import { ExternalLink, Minus, Plus, ChevronLeft, ChevronRight, RotateCcw, Settings2 } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { useUi } from "../state";
import { openChartWindow, errorText } from "../../shell/windows";
import { TIMEFRAMES, type Timeframe } from "../../contract/types";
import { MIN_EA_OLDER_BARS, versionBelow } from "../../contract/version";
import { marketBadge } from "../../contract/symbols";
import { ChartView } from "./ChartView";
import { releaseCaptureChart, setCaptureChart } from "../../kit/captureChart";
import { MentorsMenu } from "../../cloud/ui/MentorsMenu";
import { ChartScreenshot } from "../../journal/ui/ChartScreenshot";
import { TimezoneSelect } from "./TimezoneSelect";
import { backtest, useBacktest } from "../../backtest/window";
import { lazyComponent } from "../../kit/lazy";

const SymbolPicker = lazyComponent(() => import("./SymbolPicker"), "SymbolPicker");
// Only a replay shows these.
const ReplayBar = lazyComponent(() => import("../../backtest/ui/ReplayBar"), "ReplayBar");
const ReplayChart = lazyComponent(() => import("../../backtest/ui/ReplayChart"), "ReplayChart");

const pickBar = (time: number) => void backtest.getState().startAtBar(time);
import { ChartAlertButton } from "../../alerts/ui/ChartAlertButton";
import { IndicatorsButton } from "../../indicators/ui/IndicatorsUi";

const WEEKLY_MONTHLY = new Set<Timeframe>(["W1", "MN1"]);

export function ChartArea() {
  const symbol = useTerminal((s) => s.activeSymbol);
  const tf = useTerminal((s) => s.timeframe);
  const eaVersion = useTerminal((s) => s.bridgeStatus.eaVersion);
  const info = useTerminal((s) => s.symbolInfos[symbol]);
  const openSettings = useUi((s) => s.setSettings);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const chart = useRef<IChartApi | null>(null);
  const onApi = useCallback((c: IChartApi | null) => {
    if (c) setCaptureChart(c);
    else if (chart.current) releaseCaptureChart(chart.current);
    chart.current = c;
  }, []);
  const oldEa = versionBelow(eaVersion, MIN_EA_OLDER_BARS);
  const phase = useBacktest((s) => s.replay.phase);
  const ownsReplay = backtest.engine !== null;
  const replaying = ownsReplay && (phase === "loading" || phase === "ready" || phase === "ended");
  const badge = marketBadge(info);

  const zoom = (factor: number) => {
    const ts = chart.current?.timeScale();
    if (!ts) return;
    const spacing = ts.options().barSpacing;
    ts.applyOptions({ barSpacing: Math.min(50, Math.max(0.5, spacing * factor)) });
  };
  const scroll = (bars: number) => {
    const ts = chart.current?.timeScale();
    if (!ts) return;
    ts.scrollToPosition(ts.scrollPosition() + bars, false);
  };

  return (
    <div className="vx-chart-area">
      <div className="vx-chart-header">
        <button
          type="button"
          className="vx-btn"
          aria-label={`Symbol ${symbol}. Change symbol`}
          title="Search instruments"
          onClick={() => setPickerOpen((o) => !o)}
          data-testid="symbol-button"
        >
          <b>{symbol}</b>
        </button>
        {badge && (
          <span className="vx-badge vx-badge-warn" title={badge.label} data-testid="market-badge">
            {badge.code}
          </span>
        )}
        <div className="vx-tf-group" role="group" aria-label="Chart timeframe">
          {TIMEFRAMES.map((t) => {
            const disabled = oldEa && WEEKLY_MONTHLY.has(t);
            return (
              <button
                key={t}
                type="button"
                aria-pressed={t === tf}
                disabled={disabled}
                title={disabled ? `Needs ZeziziVE ${MIN_EA_OLDER_BARS}+: recompile ZeziziVE.mq5 in MetaEditor and re-attach it.` : undefined}
                onClick={() => terminal.getState().setTimeframe(t)}
              >
                {t}
              </button>
            );
          })}
        </div>
        <TimezoneSelect compact />
        <div className="vx-grow" />
        {openError && (
          <span className="vx-message vx-message-error" role="alert">
            {openError}
          </span>
        )}
        <IndicatorsButton />
        <ChartAlertButton replay={replaying} />
        <MentorsMenu />
        <ChartScreenshot />
        <button
          type="button"
          className="vx-icon-btn"
          title="Chart appearance, session breaks, volume & timezone"
          aria-label="Settings"
          onClick={() => openSettings(true)}
        >
          <Settings2 size={16} />
        </button>
        <button
          type="button"
          className="vx-icon-btn"
          title="Open this chart in a new window"
          aria-label="Open this chart in a new window"
          onClick={() => openChartWindow(symbol, tf).then(() => setOpenError(null), (err) => setOpenError(errorText(err)))}
        >
          <ExternalLink size={16} />
        </button>
        {pickerOpen && <SymbolPicker onClose={() => setPickerOpen(false)} />}
      </div>
      {ownsReplay && <ReplayBar />}
      <div style={{ position: "relative", flex: 1, display: "flex", minHeight: 0 }}>
        {replaying ? <ReplayChart /> : <ChartView onApi={onApi} onBarClick={ownsReplay && phase === "picking" ? pickBar : undefined} />}
        <div className="vx-nav" role="group" aria-label="Chart navigation">
          <button type="button" className="vx-icon-btn" aria-label="Zoom out" title="Zoom out" onClick={() => zoom(1 / 1.25)}>
            <Minus size={14} />
          </button>
          <button type="button" className="vx-icon-btn" aria-label="Zoom in" title="Zoom in" onClick={() => zoom(1.25)}>
            <Plus size={14} />
          </button>
          <button type="button" className="vx-icon-btn" aria-label="Scroll to the left" title="Scroll to the left" onClick={() => scroll(-20)}>
            <ChevronLeft size={14} />
          </button>
          <button type="button" className="vx-icon-btn" aria-label="Scroll to the right" title="Scroll to the right" onClick={() => scroll(20)}>
            <ChevronRight size={14} />
          </button>
          <button
            type="button"
            className="vx-icon-btn"
            aria-label="Reset chart view"
            title="Reset chart view"
            onClick={() => {
              chart.current?.timeScale().resetTimeScale();
              chart.current?.priceScale("right").applyOptions({ autoScale: true });
            }}
          >
            <RotateCcw size={14} />
          </button>
        </div>
      </div>
    </div>
  );
}
