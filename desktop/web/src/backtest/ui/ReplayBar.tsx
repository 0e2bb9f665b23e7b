import { useEffect, useState } from "react";
import { Pause, Play, SkipForward, X } from "lucide-react";
import { backtest, useBacktest } from "../window";
import { useTerminal } from "../../store/window";
import { formatDateTime } from "../../contract/timefmt";
import { SPEEDS } from "../replay";

const today = () => new Date().toISOString().slice(0, 10);

/** Space plays or pauses, Shift+→ steps; never while a field has the focus or with Ctrl, Meta or Alt held. */
function useReplayKeys(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const el = document.activeElement;
      if (el && (el.tagName === "INPUT" || el.tagName === "SELECT" || el.tagName === "TEXTAREA" || (el as HTMLElement).isContentEditable)) return;
      const s = backtest.getState();
      if (e.key === " " || e.code === "Space") {
        e.preventDefault();
        if (s.replay.playing) s.pause();
        else s.play();
      } else if (e.key === "ArrowRight" && e.shiftKey) {
        e.preventDefault();
        void s.step();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled]);
}

/** The replay's toolbar above the main chart. */
export function ReplayBar() {
  const r = useBacktest((s) => s.replay);
  const settings = useTerminal((s) => s.chartSettings);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const [day, setDay] = useState("");
  useReplayKeys(r.phase === "ready" || r.phase === "ended");
  const s = backtest.getState();

  if (r.phase === "off") {
    if (!r.error) return null;
    return (
      <div className="vx-replay-bar" role="toolbar" aria-label="Chart replay">
        <span className="vx-message vx-message-error" role="alert">
          {r.error}
        </span>
        <button type="button" className="vx-btn" onClick={() => s.dismissError()}>
          Dismiss
        </button>
      </div>
    );
  }

  const go = () => {
    if (!day) return;
    void s.startAtTime(Date.parse(`${day}T00:00:00Z`) / 1000);
  };
  const canPlay = r.phase === "ready";
  const canStep = r.phase === "ready" || r.phase === "ended";
  return (
    <div className="vx-replay-bar" role="toolbar" aria-label="Chart replay" data-testid="replay-bar">
      <span className="vx-badge vx-badge-warn">Replay</span>
      {r.phase === "picking" ? (
        <>
          <span>Click a candle to start from it, or pick a day:</span>
          <input
            type="date"
            aria-label="Start day"
            title="Start at the beginning of a day (broker time)"
            max={today()}
            value={day}
            onChange={(e) => setDay(e.target.value)}
          />
          <button type="button" className="vx-btn" disabled={!day} onClick={go}>
            Go
          </button>
        </>
      ) : (
        <span className="vx-replay-cursor" data-testid="replay-cursor">
          {r.cursor === null ? "—" : formatDateTime(r.cursor, "Server", settings.hour12, offset)}
        </span>
      )}
      {r.phase !== "picking" && (
        <>
          <button
            type="button"
            className="vx-icon-btn"
            disabled={!canPlay && !r.playing}
            aria-label={r.playing ? "Pause (Space)" : "Play (Space)"}
            title={r.playing ? "Pause (Space)" : "Play (Space)"}
            onClick={() => (r.playing ? s.pause() : s.play())}
          >
            {r.playing ? <Pause size={14} /> : <Play size={14} />}
          </button>
          <button type="button" className="vx-icon-btn" disabled={!canStep} aria-label="Forward one bar (Shift+→)" title="Forward one bar (Shift+→)" onClick={() => void s.step()}>
            <SkipForward size={14} />
          </button>
          <select aria-label="Playback speed" title="Playback speed" value={r.speed} onChange={(e) => s.setSpeed(Number(e.target.value))}>
            {SPEEDS.map((x) => (
              <option key={x.value} value={x.value}>
                {x.label}
              </option>
            ))}
          </select>
          <button type="button" className="vx-btn" title="Pick another starting point" onClick={() => s.openPicker()}>
            Jump
          </button>
        </>
      )}
      {r.note && (
        <span className="vx-muted" role="status" data-testid="replay-note">
          {r.note}
        </span>
      )}
      {r.error && (
        <span className="vx-message vx-message-error" role="alert">
          {r.error}
        </span>
      )}
      <div className="vx-grow" />
      <button type="button" className="vx-btn" title="Return to the live chart" aria-label="Return to the live chart" onClick={() => s.exit()}>
        <X size={12} /> Live
      </button>
    </div>
  );
}
