import { useEffect, useMemo, useState } from "react";
import { useBacktest } from "../../backtest/window";
import { useTerminal, terminal } from "../../store/window";
import { errorText } from "../../shell";
import { plusMinusDollars, dollars, netColor } from "../../contract/format";
import { backtestTrades, breakdownZone, computeSummary, holdText, type AnalyticsSummary, type Breakdowns, type Bucket } from "../summary";
import { DEFAULT_RANGE, RANGES, rangeFrom, type RangeKey } from "../range";
import { monthGrid, shiftMonth } from "../calendar";
import type { CalendarDay } from "../summary";

const VIEWS = ["Performance", "Sessions", "Time of day", "Weekdays", "Months", "Calendar"] as const;
type View = (typeof VIEWS)[number];
const pct = (x: number) => `${x.toFixed(2)}%`;
const SESSION_LABELS: Record<string, string> = { asia: "Asia", london: "London", overlap: "London + NY", newyork: "New York", offhours: "Off hours" };

function useZone(): string {
  const tz = useTerminal((s) => s.chartSettings.timezone);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  return breakdownZone(tz, offset);
}

function ZoneBadge({ zone }: { zone: string }) {
  return (
    <span className="vx-badge" title="Sessions, hours, days and months use this time zone (Settings → time display)" data-testid="zone-badge">
      {zone}
    </span>
  );
}

/** The Analytics panel: the cloud's summary of live trades, or the running backtest session's own. */
export function AnalyticsPanel() {
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  return backtestOn ? <BacktestAnalytics /> : <LiveAnalytics />;
}

function BacktestAnalytics() {
  const session = useBacktest((s) => s.session);
  const account = useBacktest((s) => s.account);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const zone = useZone();
  const summary = useMemo(() => {
    if (!session || !account || account.trades.length === 0) return null;
    return computeSummary(backtestTrades(session.symbol, account.settings.initialBalance, offset, account.trades), zone);
  }, [session, account, offset, zone]);
  if (!summary || !session) return <p className="vx-muted vx-pad">No closed trades in this backtest session yet.</p>;
  return (
    <div className="vx-analytics" data-testid="analytics">
      <div className="vx-analytics-head">
        <b>Backtest session · {session.symbol}</b> <ZoneBadge zone={zone} />
      </div>
      <SummaryView summary={summary} />
    </div>
  );
}

function LiveAnalytics() {
  const zone = useZone();
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const connected = useTerminal((s) => s.account?.login ?? s.bridgeStatus.accountLogin);
  const kind = useTerminal((s) => s.transport?.kind);
  const [range, setRange] = useState<RangeKey>(DEFAULT_RANGE);
  const [chosen, setChosen] = useState<number | "all" | null>(null);
  const [state, setState] = useState<{ loading: boolean; error: string | null; summary: AnalyticsSummary | null }>({ loading: true, error: null, summary: null });
  const account = chosen === "all" ? null : (chosen ?? connected ?? null);

  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    terminal
      .getState()
      .invoke<AnalyticsSummary>("cloud_analytics_summary", { from: rangeFrom(range, Date.now()), to: null, account, tz: zone })
      .then(
        (summary) => live && setState({ loading: false, error: null, summary: summary && typeof summary === "object" ? summary : null }),
        (err) => live && setState({ loading: false, error: errorText(err), summary: null }),
      );
    return () => {
      live = false;
    };
  }, [range, account, zone, signedIn]);

  const accounts = state.summary?.accounts ?? [];
  return (
    <div className="vx-analytics" data-testid="analytics">
      <div className="vx-analytics-head">
        <div className="vx-tf-group" role="group" aria-label="Range">
          {RANGES.map((r) => (
            <button key={r.key} type="button" aria-pressed={range === r.key} onClick={() => setRange(r.key)}>
              {r.key}
            </button>
          ))}
        </div>
        <label>
          MT5 account{" "}
          <select aria-label="MT5 account" value={account === null ? "all" : String(account)} onChange={(e) => setChosen(e.target.value === "all" ? "all" : Number(e.target.value))}>
            <option value="all">All accounts</option>
            {accounts.map((a) => (
              <option key={a.login} value={a.login}>
                #{a.login} ({a.trades})
              </option>
            ))}
          </select>
        </label>
        {kind === "mock" && <span className="vx-badge vx-badge-warn">Simulated data</span>}
        <ZoneBadge zone={state.summary?.breakdowns?.timeZone ?? zone} />
      </div>
      {state.loading ? (
        <p className="vx-muted vx-pad">Loading analytics…</p>
      ) : state.error ? (
        <div className="vx-pad">
          <p className="vx-message vx-message-error" role="alert">
            {state.error}
          </p>
          {!signedIn && (
            <p className="vx-muted">
              No analytics yet. Use <b>Cloud sign in</b> in the top bar; closed trades then sync automatically.
            </p>
          )}
        </div>
      ) : !state.summary || state.summary.tradeCount === 0 ? (
        <p className="vx-muted vx-pad">No closed trades in this range.</p>
      ) : (
        <SummaryView summary={state.summary} />
      )}
    </div>
  );
}

export function SummaryView({ summary }: { summary: AnalyticsSummary }) {
  const [view, setView] = useState<View>("Performance");
  const b = summary.breakdowns;
  return (
    <>
      <div className="vx-tabs" role="tablist" aria-label="Analytics view">
        {VIEWS.map((v) => (
          <button
            key={v}
            type="button"
            role="tab"
            className="vx-tab"
            aria-selected={view === v}
            disabled={!b && v !== "Performance"}
            title={!b && v !== "Performance" ? "The cloud server needs updating for this view" : undefined}
            onClick={() => setView(v)}
          >
            {v}
          </button>
        ))}
      </div>
      {view === "Performance" && <Performance s={summary} />}
      {b && view === "Sessions" && <BucketTable rows={b.sessions} label={(k) => SESSION_LABELS[k] ?? k} note="By open time. Asia = Tokyo 09–18, London 08–17, New York 08–17 local; London + NY = both open" />}
      {b && view === "Time of day" && <BucketTable rows={b.hours.filter((h) => h.trades > 0)} label={(k) => `${k}:00`} />}
      {b && view === "Weekdays" && <BucketTable rows={b.weekdays} label={(k) => k} />}
      {b && view === "Months" && <BucketTable rows={b.months} label={(k) => k} />}
      {b && view === "Calendar" && <CalendarView days={b.calendar} />}
    </>
  );
}

function Card({ title, value, hint, color }: { title: string; value: string; hint?: string; color?: string }) {
  return (
    <div className="vx-card" title={hint}>
      <span className="vx-muted">{title}</span>
      <b style={color ? { color } : undefined}>{value}</b>
    </div>
  );
}

function Performance({ s }: { s: AnalyticsSummary }) {
  const b = s.breakdowns;
  const o = b?.outcomes;
  const f = b?.frequency;
  const needs = "Needs the updated cloud server.";
  return (
    <div className="vx-pad" data-testid="performance">
      <EquityCurve points={s.equityCurve} />
      <div className="vx-cards">
        <Card title="Net P&L" value={plusMinusDollars(s.netPnl)} color={netColor(s.netPnl)} />
        <Card title="% Return" value={b ? pct(b.overall.returnPct) : "—"} hint={b ? `Return on balance over ${b.overall.returnTrades} trades. Sum of each trade’s return on the balance before it` : needs} />
        <Card title="Account balance" value={o?.endBalance != null ? dollars(o.endBalance) : "—"} hint={o?.startBalance != null ? `from ${dollars(o.startBalance)}. Balance after the last trade in range` : "Balance after the last trade in range"} />
        <Card title="Win rate" value={pct(s.winRatePct)} />
        <Card title="Total trades" value={b ? `${s.tradeCount} (${b.overall.wins}W / ${b.overall.losses}L)` : String(s.tradeCount)} />
        <Card title="Breakeven" value={o ? String(o.breakevens) : "—"} hint="Trades that closed at exactly $0.00 net" />
        <Card title="Max drawdown" value={dollars(s.maxDrawdownUsd)} hint="Largest fall from a peak of cumulative P&L" />
        <Card title="Average R" value={b ? b.overall.avgR.toFixed(2) : "—"} hint={b ? `Price move over initial risk, over ${b.overall.rTrades} trades with a stop loss` : needs} />
        <Card title="Max R" value={o ? o.maxR.toFixed(2) : "—"} hint="Best single trade in R" />
        <Card title="Expectancy" value={plusMinusDollars(s.expectancy)} />
        <Card title="Profit factor" value={s.profitFactor.toFixed(2)} />
      </div>
      {o && f ? (
        <dl className="vx-figures">
          <dt>Total winners</dt>
          <dd>{o.winners.count}</dd>
          <dt>Total losers</dt>
          <dd>{o.losers.count}</dd>
          <dt>Best win</dt>
          <dd>
            {plusMinusDollars(o.winners.bestUsd)} ({pct(o.winners.bestPct)})
          </dd>
          <dt>Worst loss</dt>
          <dd>
            {plusMinusDollars(o.losers.bestUsd)} ({pct(o.losers.bestPct)})
          </dd>
          <dt>Average win</dt>
          <dd>
            {plusMinusDollars(o.winners.avgUsd)} ({pct(o.winners.avgPct)})
          </dd>
          <dt>Average loss</dt>
          <dd>
            {plusMinusDollars(o.losers.avgUsd)} ({pct(o.losers.avgPct)})
          </dd>
          <dt title="Open to close">Average duration</dt>
          <dd>
            {holdText(o.winners.avgHoldSeconds)} / {holdText(o.losers.avgHoldSeconds)}
          </dd>
          <dt title="In close order; a breakeven trade ends a streak">Max consecutive wins</dt>
          <dd>{o.winners.maxStreak}</dd>
          <dt title="In close order; a breakeven trade ends a streak">Max consecutive losses</dt>
          <dd>{o.losers.maxStreak}</dd>
          <dt>Avg consecutive wins</dt>
          <dd>{o.winners.avgStreak}</dd>
          <dt>Avg consecutive losses</dt>
          <dd>{o.losers.avgStreak}</dd>
          <dt>Busiest hour</dt>
          <dd>{f.busiestHour < 0 ? "—" : `${String(f.busiestHour).padStart(2, "0")}:00`}</dd>
          <dt>Busiest day</dt>
          <dd>{f.busiestWeekday || "—"}</dd>
          <dt>Average hold</dt>
          <dd>{s.averageHoldDuration}</dd>
          <dt title="Days with at least one closed trade">Trading days</dt>
          <dd>
            {f.activeDays} of {f.spanDays}
          </dd>
          <dt title="Average trades on days you traded">Per trading day</dt>
          <dd>{f.tradesPerActiveDay}</dd>
          <dt>Per week</dt>
          <dd>{f.tradesPerWeek}</dd>
          <dt title={`Over ${f.spanDays} days from first to last trade`}>Per month</dt>
          <dd>{f.tradesPerMonth}</dd>
        </dl>
      ) : (
        <p className="vx-muted">{needs}</p>
      )}
      {b && <SidesAndTimes b={b} />}
      <p data-testid="revenge">
        Trades opened within 5 minutes of a losing trade closing: <b>{s.revengeTradeCount}</b>
      </p>
    </div>
  );
}

const MEASURES: { name: string; of: (b: Bucket) => number; text: (v: number) => string }[] = [
  { name: "Net P&L", of: (b) => b.netPnl, text: plusMinusDollars },
  { name: "Win rate", of: (b) => b.winRatePct, text: pct },
  { name: "% Return", of: (b) => b.returnPct, text: pct },
  { name: "Trades", of: (b) => b.trades, text: String },
  { name: "Avg R", of: (b) => b.avgR, text: (v) => v.toFixed(2) },
];

/** Bars of the chosen measure, one per group, around a zero line. */
function GroupChart({ rows, label }: { rows: Bucket[]; label: (key: string) => string }) {
  const [measure, setMeasure] = useState(0);
  const m = MEASURES[measure];
  const values = rows.map(m.of);
  const top = Math.max(0, ...values);
  const bottom = Math.min(0, ...values);
  const span = top - bottom || 1;
  const zero = (top / span) * 40;
  return (
    <figure className="vx-group-chart">
      <select aria-label="Measure" value={measure} onChange={(e) => setMeasure(Number(e.target.value))}>
        {MEASURES.map((x, i) => (
          <option key={x.name} value={i}>
            {x.name}
          </option>
        ))}
      </select>
      <svg className="vx-report-curve" viewBox={`0 0 ${Math.max(1, rows.length) * 10} 40`} preserveAspectRatio="none" role="img" aria-label={`${m.name} by group; the table lists every value`}>
        <title>{`${m.name} by group; the table lists every value`}</title>
        {rows.map((r, i) => {
          const h = (Math.abs(values[i]) / span) * 40;
          return (
            <rect key={r.key} x={i * 10 + 2} width={6} y={values[i] >= 0 ? zero - h : zero} height={h} fill={values[i] >= 0 ? "#4ade80" : "#f87171"}>
              <title>{`${label(r.key)}: ${m.text(values[i])}`}</title>
            </rect>
          );
        })}
      </svg>
    </figure>
  );
}

function BucketTable({ rows, label, note }: { rows: Bucket[]; label: (key: string) => string; note?: string }) {
  const all = rows.reduce((n, r) => n + r.trades, 0);
  const rTrades = rows.reduce((n, r) => n + r.rTrades, 0);
  const retTrades = rows.reduce((n, r) => n + r.returnTrades, 0);
  return (
    <div className="vx-pad">
      {note && <p className="vx-muted">{note}</p>}
      <GroupChart rows={rows} label={label} />
      <table className="vx-table">
        <thead>
          <tr>
            <th />
            <th>Trades</th>
            <th>Win rate</th>
            <th>Net P&L</th>
            <th>% Return</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.key}>
              <td>{label(r.key)}</td>
              <td>{r.trades}</td>
              <td>{pct(r.winRatePct)}</td>
              <td style={{ color: netColor(r.netPnl) }}>{plusMinusDollars(r.netPnl)}</td>
              <td>{pct(r.returnPct)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="vx-muted">
        Avg R uses {rTrades} of {all} trades (those with a stop loss) · % Return uses {retTrades} of {all} (synced by ZeziziVE 0.7 or later)
      </p>
    </div>
  );
}

function CalendarView({ days }: { days: CalendarDay[] }) {
  const last = days.at(-1)?.date ?? new Date().toISOString().slice(0, 10);
  const [ym, setYm] = useState({ year: Number(last.slice(0, 4)), month: Number(last.slice(5, 7)) });
  const [unit, setUnit] = useState<"$" | "%">("$");
  const weeks = monthGrid(ym.year, ym.month, days);
  const anyReturns = days.some((d) => d.returnTrades > 0);
  const value = (net: number, ret: number) => (unit === "$" ? plusMinusDollars(net) : pct(ret));
  return (
    <div className="vx-pad" data-testid="calendar">
      <div className="vx-row">
        <button type="button" className="vx-btn" aria-label="Previous month" onClick={() => setYm(shiftMonth(ym.year, ym.month, -1))}>
          ‹
        </button>
        <b>
          {ym.year}-{String(ym.month).padStart(2, "0")}
        </b>
        <button type="button" className="vx-btn" aria-label="Next month" onClick={() => setYm(shiftMonth(ym.year, ym.month, 1))}>
          ›
        </button>
        <div className="vx-tf-group" role="group" aria-label="Calendar unit">
          {(["$", "%"] as const).map((u) => (
            <button key={u} type="button" aria-pressed={unit === u} onClick={() => setUnit(u)}>
              {u}
            </button>
          ))}
        </div>
      </div>
      {unit === "%" && !anyReturns && <p className="vx-muted">Needs trades synced by ZeziziVE 0.7 or later</p>}
      <table className="vx-table vx-calendar">
        <thead>
          <tr>
            {["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Week"].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {weeks.map((w, i) => (
            <tr key={i}>
              {w.days.map((c, j) => (
                <td
                  key={j}
                  title={
                    c
                      ? c.day
                        ? `${c.date}: ${plusMinusDollars(c.day.netPnl)}${c.day.returnTrades > 0 ? ` (${pct(c.day.returnPct)})` : ""} · ${c.day.trades} ${c.day.trades === 1 ? "trade" : "trades"}, ${c.day.wins} won`
                        : `${c.date}: no trades`
                      : undefined
                  }
                >
                  {c && (
                    <>
                      <span className="vx-muted">{Number(c.date.slice(8))}</span>{" "}
                      {c.day && <span style={{ color: netColor(c.day.netPnl) }}>{value(c.day.netPnl, c.day.returnPct)}</span>}
                    </>
                  )}
                </td>
              ))}
              <td style={{ color: netColor(w.netPnl) }}>{value(w.netPnl, w.returnPct)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** "Profit and loss": the cumulative net after each closed trade, each point titled with its date and amount. */
function EquityCurve({ points }: { points: { time: number; cumulative: number }[] }) {
  if (points.length === 0) return null;
  const values = [0, ...points.map((p) => p.cumulative)];
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const span = hi - lo || 1;
  const w = Math.max(1, points.length);
  const y = (v: number) => 40 - ((v - lo) / span) * 40;
  return (
    <figure className="vx-equity">
      <figcaption>
        <b>Profit and loss</b> <span className="vx-muted">Cumulative, after each closed trade</span>
      </figcaption>
      <svg className="vx-report-curve" viewBox={`0 -2 ${w} 44`} preserveAspectRatio="none" role="img" aria-label="Profit and loss">
        <polyline fill="none" stroke="currentColor" strokeWidth={0.5} vectorEffect="non-scaling-stroke" points={values.map((v, i) => `${i},${y(v)}`).join(" ")} />
        {points.map((p, i) => (
          <circle key={i} cx={i + 1} cy={y(p.cumulative)} r={0.6} fill="currentColor" vectorEffect="non-scaling-stroke">
            <title>{`${new Date(p.time * 1000).toISOString().slice(0, 10)}: ${plusMinusDollars(p.cumulative)}`}</title>
          </circle>
        ))}
      </svg>
    </figure>
  );
}

/** The best and the weakest bucket with trades, by net. */
function bestAndWeakest(rows: Bucket[]): [Bucket, Bucket] | null {
  const traded = rows.filter((r) => r.trades > 0);
  if (traded.length === 0) return null;
  const sorted = [...traded].sort((a, b) => b.netPnl - a.netPnl);
  return [sorted[0], sorted[sorted.length - 1]];
}

function SidesAndTimes({ b }: { b: Breakdowns }) {
  const buy = b.sides.find((x) => x.key === "BUY");
  const sell = b.sides.find((x) => x.key === "SELL");
  const all = (buy?.trades ?? 0) + (sell?.trades ?? 0);
  const times: [string, Bucket[], (k: string) => string][] = [
    ["Session", b.sessions, (k) => SESSION_LABELS[k] ?? k],
    ["Hour", b.hours, (k) => `${k}:00`],
    ["Weekday", b.weekdays, (k) => k],
  ];
  return (
    <div className="vx-cards">
      <div className="vx-card">
        <b>Performance by side</b>
        <span className="vx-muted" title="Share of trades">
          Buy vs sell: {all > 0 ? `${Math.round(((buy?.trades ?? 0) / all) * 100)}% / ${Math.round(((sell?.trades ?? 0) / all) * 100)}%` : "—"}
        </span>
        <span>
          Buy {buy?.trades ?? 0} trades, sell {sell?.trades ?? 0} trades
        </span>
        <span>
          {plusMinusDollars(buy?.netPnl ?? 0)} / {plusMinusDollars(sell?.netPnl ?? 0)}
        </span>
      </div>
      <div className="vx-card">
        <b>When you trade best</b>
        <span className="vx-muted">Best and weakest times</span>
        {times.map(([name, rows, label]) => {
          const bw = bestAndWeakest(rows);
          return (
            <span key={name}>
              {name}: {bw ? `${label(bw[0].key)} ${plusMinusDollars(bw[0].netPnl)} · ${label(bw[1].key)} ${plusMinusDollars(bw[1].netPnl)}` : "—"}
            </span>
          );
        })}
      </div>
    </div>
  );
}
