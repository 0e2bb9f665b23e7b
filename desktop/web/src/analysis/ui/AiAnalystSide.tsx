import { useEffect, useState, type ReactElement } from "react";
import { Bot, ChevronRight, X } from "lucide-react";
import { useTerminal } from "../../store/window";
import { inShell } from "../../shell";
import type { StatsWindow, SetupReport, Stats } from "../scan";
import {
  COST_TITLE,
  MODELS,
  PROVIDERS,
  SETUP_CHOICES,
  costText,
  maskKey,
  setupDisplayName,
  type Model,
} from "../ai/catalog";
import { chosenModel, type Analyst } from "../ai/analyst";
import { analyst, useAnalyst } from "../ai/page";
import type { AnalysisResult, Stage } from "../ai/run";
import "./analyst.css";
import { DrawOnChartButton } from "../../drawings/ui/DrawOnChart";

/**
 * The AI Analyst beside the chart: the open panel, its folded rail, or a slim
 * launcher while it is closed. Folding or closing never stops an analysis.
 */
export function AiAnalystSide() {
  const open = useAnalyst((s) => s.open);
  const collapsed = useAnalyst((s) => s.collapsed);
  if (!open) {
    return (
      <aside className="vx-ai-launcher">
        <button type="button" className="vx-icon-btn" title="Open the AI Analyst" aria-label="AI Analyst" onClick={() => analyst.getState().openPanel()}>
          <Bot size={16} />
        </button>
      </aside>
    );
  }
  if (collapsed) return <Rail />;
  return <Panel />;
}

function railState(status: Analyst["status"]): string | null {
  if (status === "running") return "Analysing…";
  if (status === "done") return "Result ready";
  if (status === "error") return "Failed";
  return null;
}

function Rail() {
  const status = useAnalyst((s) => s.status);
  const state = railState(status);
  return (
    <aside className="vx-ai-rail" aria-label="AI Analyst">
      <span className="vx-ai-rail-title">AI Analyst</span>
      {state && <span className="vx-ai-rail-state">{state}</span>}
      <button type="button" className="vx-btn" onClick={() => analyst.getState().setCollapsed(false)}>
        Show AI Analyst
      </button>
    </aside>
  );
}

function Panel() {
  const s = useAnalyst((x) => x);
  const model = chosenModel(s);
  const key = model ? s.keys[model.provider] : undefined;

  useEffect(() => {
    if (model && key === undefined) analyst.getState().ensureKey();
  }, [model, key]);

  let body: ReactElement;
  if (!model || s.choosingModel) body = <ModelList />;
  else if (key === undefined) body = <p className="vx-muted">Loading your key…</p>;
  else if (key === null) body = <KeyForm model={model} />;
  else if (s.status === "running") body = <Progress stage={s.stage} />;
  else if (s.status === "done" && s.result) body = <ResultView result={s.result} />;
  else body = <SetupForm model={model} apiKey={key} />;

  return (
    <aside className="vx-ai-panel" aria-label="AI Analyst">
      <header className="vx-ai-head">
        <Bot size={16} />
        <b>AI Analyst</b>
        <span className="vx-grow" />
        <button type="button" className="vx-icon-btn" title="Fold the panel (the analysis keeps running)" aria-label="Fold the panel (the analysis keeps running)" onClick={() => analyst.getState().setCollapsed(true)}>
          <ChevronRight size={16} />
        </button>
        <button type="button" className="vx-icon-btn" title="Close" aria-label="Close" onClick={() => analyst.getState().close()}>
          <X size={16} />
        </button>
      </header>
      <div className="vx-ai-body">{body}</div>
    </aside>
  );
}

function ModelList() {
  return (
    <div className="vx-ai-models">
      <p>
        Choose the model that analyses your charts. You use your own API key from its provider and pay them directly; Vantorix
        never sees the key.
      </p>
      {MODELS.map((m) => (
        <button key={m.id} type="button" className="vx-ai-model" onClick={() => analyst.getState().chooseModel(m.id)}>
          <span className="vx-ai-model-head">
            <b>{m.label}</b>
            {m.recommended && <span className="vx-badge vx-badge-ok">Recommended</span>}
          </span>
          <span className="vx-muted">{m.blurb}</span>
          <span className="vx-ai-model-foot">
            <span>{PROVIDERS[m.provider].name}</span>
            <span title={COST_TITLE}>{costText(m)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function KeyForm({ model }: { model: Model }) {
  const p = PROVIDERS[model.provider];
  const testing = useAnalyst((s) => s.keyTesting);
  const error = useAnalyst((s) => s.keyError);
  const [value, setValue] = useState("");
  const where = inShell() ? "your computer's secure keychain" : "this page's memory only (it is forgotten when the page closes)";
  return (
    <form
      className="vx-form vx-ai-key"
      onSubmit={(e) => {
        e.preventDefault();
        void analyst.getState().saveKey(value);
      }}
    >
      <p>
        Connect your {p.name} API key to use {model.label}
      </p>
      <label className="vx-field">
        <span>{p.name} API key</span>
        <input type="password" autoComplete="off" spellCheck={false} placeholder={p.hint} value={value} onChange={(e) => setValue(e.target.value)} />
      </label>
      <a href={p.keyPage} target="_blank" rel="noreferrer">
        Get a {p.name} API key
      </a>
      <p className="vx-muted">
        The key is saved in {where} and sent only to {p.name}. Usage is billed to your {p.name} account.
      </p>
      {error && <p className="vx-message vx-message-error">{error}</p>}
      <div className="vx-row">
        <button type="button" className="vx-btn" onClick={() => analyst.getState().changeModel()}>
          Change model
        </button>
        <button type="submit" className="vx-btn vx-btn-primary" disabled={testing}>
          {testing ? "Testing…" : "Test & save"}
        </button>
      </div>
    </form>
  );
}

function SetupForm({ model, apiKey }: { model: Model; apiKey: string }) {
  const setup = useAnalyst((s) => s.setup);
  const error = useAnalyst((s) => (s.status === "error" ? s.error : null));
  const symbol = useTerminal((s) => s.activeSymbol);
  return (
    <div className="vx-ai-setup">
      <div className="vx-ai-keyline">
        <span>
          {model.label} · key {maskKey(apiKey)}
        </span>
        <span className="vx-grow" />
        <button type="button" className="vx-btn" onClick={() => analyst.getState().changeModel()}>
          Change model
        </button>
        <button type="button" className="vx-btn" onClick={() => void analyst.getState().removeKey()}>
          Remove key
        </button>
      </div>
      <fieldset className="vx-ai-choices">
        <legend>What setup are you looking for?</legend>
        {SETUP_CHOICES.map((c) => (
          <label key={c.kind} className="vx-ai-choice">
            <input type="radio" name="vx-ai-setup" checked={setup === c.kind} onChange={() => analyst.getState().setSetup(c.kind)} />
            <span>
              <b>{c.name}</b>
              <span className="vx-muted">{c.description}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <p className="vx-hint">
        Scans {symbol} top-down from the chart's timeframe, backtests the last year, then asks {model.label}
      </p>
      <button type="button" className="vx-btn vx-btn-primary" onClick={() => void analyst.getState().start()}>
        Analyse chart
      </button>
      {error && <p className="vx-message vx-message-error">{error}</p>}
    </div>
  );
}

function stageStep(stage: Stage | null): number {
  if (!stage || stage.kind === "history") return 1;
  return stage.kind === "scan" ? 2 : 3;
}

function stageText(stage: Stage | null): string {
  if (!stage) return "Starting…";
  if (stage.kind === "history") {
    return `Loading ${stage.timeframe} history${stage.bars === null ? "…" : ` · ${stage.bars.toLocaleString()} bars`}`;
  }
  if (stage.kind === "scan") return "Scanning setups and backtesting the last year…";
  return `${stage.model} is reading the chart…`;
}

function Progress({ stage }: { stage: Stage | null }) {
  const step = stageStep(stage);
  return (
    <div className="vx-ai-progress" aria-live="polite">
      <p>{stageText(stage)}</p>
      <div className="vx-ai-bar" role="progressbar" aria-valuemin={1} aria-valuemax={3} aria-valuenow={step}>
        <span style={{ width: `${(step / 3) * 100}%` }} />
      </div>
      <p className="vx-muted">
        Step {step} of 3
      </p>
      <p className="vx-hint">Runs in the background: the chart and order ticket stay fully responsive.</p>
      <button type="button" className="vx-btn" onClick={() => analyst.getState().cancel()}>
        Cancel
      </button>
    </div>
  );
}

const pct = (r: number | null) => (r === null ? "–" : `${Math.round(r * 100)}%`);
const avg = (r: number | null) => (r === null ? "–" : `${r >= 0 ? "+" : ""}${r.toFixed(2)}R`);
const closedTrades = (s: Stats) => s.wins + s.losses + s.timeouts;

function hhmm(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

function ResultView({ result }: { result: AnalysisResult }) {
  const { verdict, plan, warnings } = result.outcome;
  const tf = result.timeframes;
  const price = (x: number) => x.toFixed(result.digits);
  const single = result.setup === "AUTO" ? null : result.setup;
  const recordSetup = plan ? plan.candidate.signal.setup : single;
  const record = recordSetup ? result.scan.report.setups.find((s) => s.setup === recordSetup) : undefined;
  const trade = plan !== null;

  return (
    <div className="vx-ai-result">
      <p className="vx-muted">
        {result.symbol} · {tf.bias} → {tf.htf} → {tf.entry} · {result.model.label} · {hhmm(result.at)}
      </p>
      {plan ? (
        <section className="vx-ai-plan">
          <div className="vx-ai-plan-head">
            <b className={plan.candidate.signal.direction === "long" ? "vx-pos" : "vx-neg"}>
              {plan.candidate.signal.direction === "long" ? "Buy limit" : "Sell limit"}
            </b>
            <span> · {setupDisplayName(plan.candidate.signal.setup)}</span>
            <span className="vx-grow" />
            <span className="vx-badge">{verdict.confidence} confidence</span>
          </div>
          <dl className="vx-ai-levels">
            <dt>Entry</dt>
            <dd>{price(plan.candidate.signal.entry)}</dd>
            <dt>Stop loss</dt>
            <dd>{price(plan.candidate.signal.stop)}</dd>
            <dt title={plan.targetLabel}>Take profit</dt>
            <dd title={plan.targetLabel}>{price(plan.target)}</dd>
            <dt>Reward : risk</dt>
            <dd>{plan.rr.toFixed(1)}R</dd>
          </dl>
          <p className="vx-ai-text">
            Target: {plan.targetLabel}. {plan.candidate.signal.note}.
          </p>
          <DrawOnChartButton
            trade={{
              symbol: result.symbol,
              entryTimeframe: tf.entry,
              long: plan.candidate.signal.direction === "long",
              setupName: setupDisplayName(plan.candidate.signal.setup),
              zone: plan.candidate.signal.zone,
              zoneFromTime: plan.candidate.zoneFromTime,
              lastTime: result.scan.context.lastTime,
              entry: plan.candidate.signal.entry,
              stop: plan.candidate.signal.stop,
              target: plan.target,
            }}
          />
        </section>
      ) : (
        <section className="vx-ai-plan">
          <b>No trade right now</b>
          <p className="vx-ai-text">
            {result.scan.candidates.length > 0
              ? "The AI found none of the waiting setups worth taking."
              : `No ${single ? `${setupDisplayName(single)} ` : ""}setup is waiting for entry on ${result.symbol} ${tf.entry}.`}
          </p>
        </section>
      )}
      {warnings.length > 0 && (
        <ul className="vx-ai-warnings">
          {warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      )}
      <h4>Market read ({verdict.bias})</h4>
      <p className="vx-ai-text">{verdict.narrative}</p>
      <h4>{trade ? "Why this trade" : "Why no trade"}</h4>
      <p className="vx-ai-text">{verdict.rationale}</p>
      <h4>Invalidation</h4>
      <p className="vx-ai-text">{verdict.invalidation}</p>
      <h4>{trade ? "Managing it" : "What to watch"}</h4>
      <p className="vx-ai-text">{verdict.watch}</p>
      {record && <SetupRecord report={record} rr={result.rr} />}
      {result.setup === "AUTO" && <AllSetups result={result} />}
      <p className="vx-hint">
        Win rates come from replaying this symbol's past setups with the same rules, not from the AI. Past results do not
        guarantee future ones; this is not financial advice.
      </p>
      <div className="vx-row">
        <button type="button" className="vx-btn" onClick={() => analyst.getState().reset()}>
          New analysis
        </button>
        <button type="button" className="vx-btn vx-btn-primary" onClick={() => void analyst.getState().start()}>
          Run again
        </button>
      </div>
    </div>
  );
}

function StatCells({ s }: { s: Stats }) {
  return (
    <>
      <td>{closedTrades(s)}</td>
      <td>
        {s.wins}/{s.losses}
      </td>
      <td>{pct(s.winRate)}</td>
      <td>{avg(s.avgR)}</td>
    </>
  );
}

function RecordRow({ label, w }: { label: string; w: StatsWindow }) {
  return (
    <tr className={w.fixed.lowSample ? "vx-ai-dim" : undefined}>
      <th scope="row">{label}</th>
      <StatCells s={w.fixed} />
      <StatCells s={w.level} />
    </tr>
  );
}

function SetupRecord({ report, rr }: { report: SetupReport; rr: number }) {
  const year = report.year;
  return (
    <section className="vx-ai-record">
      <h4>{setupDisplayName(report.setup)}: how this setup did on this chart</h4>
      <table className="vx-table">
        <thead>
          <tr>
            <th />
            <th colSpan={4}>Fixed {rr}R target</th>
            <th colSpan={4}>Next level target</th>
          </tr>
          <tr>
            <th />
            {[0, 1].flatMap((g) => ["Trades", "W/L", "Win rate", "Avg"].map((h) => <th key={`${g}${h}`}>{h}</th>))}
          </tr>
        </thead>
        <tbody>
          <RecordRow label="Last month" w={report.month} />
          <RecordRow label={year.complete ? "Last year" : "Last year*"} w={year} />
        </tbody>
      </table>
      <p className="vx-hint">
        Longest losing run in the year: {year.fixed.maxLosingStreak} (fixed), {year.level.maxLosingStreak} (next level).
        {!year.complete && " *The loaded history covers less than a year."}
        {year.fixed.lowSample && " Fewer than 20 finished trades: treat the rate as a rough guide."}
      </p>
    </section>
  );
}

function AllSetups({ result }: { result: AnalysisResult }) {
  const byName = new Map(result.scan.report.setups.map((s) => [s.setup, s]));
  return (
    <section className="vx-ai-record">
      <h4>All setups, last year</h4>
      <table className="vx-table">
        <thead>
          <tr>
            <th />
            <th>Trades</th>
            <th>Win rate ({result.rr}R)</th>
            <th>Avg</th>
            <th>Win rate (level)</th>
            <th>Avg</th>
          </tr>
        </thead>
        <tbody>
          {result.scan.ranked.map((name) => {
            const r = byName.get(name);
            if (!r) return null;
            const f = r.year.fixed;
            const l = r.year.level;
            return (
              <tr key={name} className={f.lowSample ? "vx-ai-dim" : undefined}>
                <th scope="row">{setupDisplayName(name)}</th>
                <td>{closedTrades(f)}</td>
                <td>{pct(f.winRate)}</td>
                <td>{avg(f.avgR)}</td>
                <td>{pct(l.winRate)}</td>
                <td>{avg(l.avgR)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}
