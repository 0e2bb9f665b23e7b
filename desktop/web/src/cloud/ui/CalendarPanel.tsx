import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { Sparkles } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { formatClock, zoneOf } from "../../contract/timefmt";
import { isRecord } from "../../contract/storage";
import {
  IMPACT_FILTERS,
  IMPACT_LABEL,
  NOW_REFRESH_MS,
  ReloadGuard,
  countdownText,
  isBlocking,
  modelName,
  nextHighImpact,
  readEvents,
  shownEvents,
  type CalendarEvent,
  type ImpactFilter,
} from "../calendar";
import { SignedOutNote } from "./SignedOutNote";
import "../cloud.css";

interface NewsRules {
  enabled: boolean;
  buffer: number;
}

function readNewsRules(v: unknown): NewsRules | null {
  const rules = isRecord(v) && isRecord(v.rules) ? v.rules : null;
  if (!rules) return null;
  return { enabled: rules.newsFilterEnabled === true, buffer: typeof rules.newsBufferMinutes === "number" ? rules.newsBufferMinutes : 0 };
}

const dash = (v: string | null) => (v === null || v === "" ? "-" : v);

function Brief({ e }: { e: CalendarEvent }) {
  const ai = e.ai!;
  return (
    <div className="vx-cal-brief" data-testid="ai-brief">
      {ai.affectedInstruments.length > 0 && (
        <div className="vx-cloud-row">
          {ai.affectedInstruments.map((i) => (
            <span key={i} className="vx-chip">
              {i}
            </span>
          ))}
        </div>
      )}
      <div>
        <b>Stronger than forecast</b> {ai.bullishScenario}
      </div>
      <div>
        <b>Weaker than forecast</b> {ai.bearishScenario}
      </div>
      {ai.volatilityWarning && <div>{ai.volatilityWarning}</div>}
      <div className="vx-muted">
        AI brief by {modelName(ai.model)}, {ai.phase === "post" ? "after release" : "before release"}. Typical reactions, not trading advice.
      </div>
    </div>
  );
}

export function CalendarPanel() {
  const connected = useTerminal((s) => s.cloudStatus?.connected === true);
  const version = useTerminal((s) => s.calendarVersion);
  const simulated = useTerminal((s) => s.transport?.kind === "mock");
  const settings = useTerminal((s) => s.chartSettings);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [rules, setRules] = useState<NewsRules | null>(null);
  const [filter, setFilter] = useState<ImpactFilter>("HIGH_MEDIUM");
  const [now, setNow] = useState(Date.now());
  const [open, setOpen] = useState<string | null>(null);
  const openRow = useRef<HTMLDivElement | null>(null);

  // Reloads fold into at most one a second, whatever the rate of calendar updates.
  const guard = useMemo(
    () =>
      new ReloadGuard(() => {
        setLoading(true);
        terminal
          .getState()
          .invoke<unknown>("cloud_calendar")
          .then((v) => {
            setEvents(readEvents(v));
            setError(null);
          })
          .catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)))
          .finally(() => setLoading(false));
        terminal
          .getState()
          .invoke<unknown>("get_risk_rules")
          .then((v) => setRules(readNewsRules(v)))
          .catch(() => {});
      }),
    [],
  );
  useEffect(() => () => guard.dispose(), [guard]);
  useEffect(() => {
    if (connected) guard.request();
  }, [connected, version, guard]);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), NOW_REFRESH_MS);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    openRow.current?.scrollIntoView({ block: "nearest" });
  }, [open]);

  if (!connected) return <SignedOutNote before="Sign in with" after=" in the top bar to load the economic calendar and AI impact briefs." />;

  const shown = shownEvents(events, filter);
  const next = nextHighImpact(events, now);
  const zone = zoneOf(settings.timezone);
  const brokerSec = (e: CalendarEvent) => Date.parse(e.eventTime) / 1000 + offset;
  const dayText = (e: CalendarEvent) => {
    const instant = settings.timezone === "Server" ? brokerSec(e) : Date.parse(e.eventTime) / 1000;
    try {
      return new Intl.DateTimeFormat("en-US", { timeZone: zone, weekday: "short", day: "numeric", month: "short" }).format(new Date(instant * 1000));
    } catch {
      return new Date(instant * 1000).toDateString();
    }
  };
  let lastDay = "";
  return (
    <div className="vx-cal" data-testid="calendar-panel">
      <div className="vx-cal-bar">
        <div className="vx-tabs" role="group" aria-label="Impact">
          {IMPACT_FILTERS.map((f) => (
            <button key={f.key} type="button" className="vx-tab" aria-pressed={filter === f.key} onClick={() => setFilter(f.key)}>
              {f.label}
            </button>
          ))}
        </div>
        {next && (
          <span data-testid="next-high">
            Next high impact:{" "}
            <b>
              {next.currency} {next.title}
            </b>{" "}
            in {countdownText(Date.parse(next.eventTime) - now)}
          </span>
        )}
        <span className="vx-grow" />
        <span data-testid="news-blocker">
          {rules?.enabled ? `News blocker on: ±${rules.buffer} min around high-impact events` : "News blocker off (Risk Guard Rules)"}
        </span>
        {simulated && <span className="vx-badge vx-badge-warn">Simulated data</span>}
      </div>
      {error && <p className="vx-message vx-message-error">{error}</p>}
      <div className="vx-cal-list">
        <table className="vx-table">
          <thead>
            <tr>
              <th>Time</th>
              <th>Cur</th>
              <th>Impact</th>
              <th>Event</th>
              <th>Actual</th>
              <th>Forecast</th>
              <th>Previous</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((e) => {
              const day = dayText(e);
              const header = day !== lastDay;
              lastDay = day;
              const past = Date.parse(e.eventTime) < now;
              const blocking = rules?.enabled === true && isBlocking(e, now, rules.buffer);
              const isOpen = open === e.id && e.ai !== null;
              const toggle = () => e.ai && setOpen(isOpen ? null : e.id);
              return (
                <Fragment key={e.id}>
                  {header && (
                    <tr>
                      <td colSpan={8} className="vx-cal-day">
                        {day}
                      </td>
                    </tr>
                  )}
                  <tr className={past ? "vx-cal-past" : undefined} data-testid="calendar-row" onClick={toggle}>
                    <td>{formatClock(brokerSec(e), settings.timezone, settings.hour12, offset)}</td>
                    <td>{e.currency}</td>
                    <td>{IMPACT_LABEL[e.impact]}</td>
                    <td>
                      {e.title}
                      {blocking && <span className="vx-cal-block"> Blocking {e.currency} trades</span>}
                    </td>
                    <td>
                      <b>{dash(e.actual)}</b>
                    </td>
                    <td>{dash(e.forecast)}</td>
                    <td>{dash(e.previous)}</td>
                    <td>
                      {e.ai && (
                        <button
                          type="button"
                          className="vx-icon-btn"
                          aria-label={`${isOpen ? "Hide" : "Show"} AI impact brief for ${e.title}`}
                          title={`${isOpen ? "Hide" : "Show"} AI impact brief for ${e.title}`}
                          onClick={(ev) => {
                            ev.stopPropagation();
                            toggle();
                          }}
                        >
                          <Sparkles size={12} />
                        </button>
                      )}
                    </td>
                  </tr>
                  {isOpen && (
                    <tr>
                      <td colSpan={8}>
                        <div ref={openRow}>
                          <Brief e={e} />
                        </div>
                      </td>
                    </tr>
                  )}
                </Fragment>
              );
            })}
          </tbody>
        </table>
        {!loading && shown.length === 0 && !error && <p className="vx-muted vx-cloud-note">No events in this range.</p>}
      </div>
    </div>
  );
}
