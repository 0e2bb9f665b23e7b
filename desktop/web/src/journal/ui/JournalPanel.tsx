import { useCallback, useEffect, useMemo, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { useBacktest } from "../../backtest/window";
import { readText, writeText } from "../../contract/storage";
import { netColor, plusMinusDollars, rMultiple as rText } from "../../contract/format";
import * as shell from "../../shell";
import {
  RANGES,
  isJournaled,
  joinPositions,
  rMultiple,
  rangeFrom,
  readEntry,
  screenshotCount,
  type JournalPosition,
  type RangeKey,
  type Screenshot,
} from "../journal";
import { journalText } from "../../contract/unavailable";
import { onJournalChange, shotStore } from "../shots";
import { moveOncePerEmail } from "../journalImages";
import { AUTO_CAPTURE_KEY } from "../autoCapture";
import { SignedOutNote } from "../../cloud/ui/SignedOutNote";
import { BacktestJournal } from "./BacktestJournal";
import { CheckField } from "../../kit/fields";
import { Editor, NotesMark, Shots, errText, held, keyOf, when } from "./Entry";
import "../../cloud/cloud.css";

function AutoSwitch() {
  const [on, setOn] = useState(() => readText(AUTO_CAPTURE_KEY) !== "off");
  return (
    <label className="vx-check" title="Saves the main chart to the trade's journal when a position opens and when it closes, if the chart shows that symbol">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          setOn(e.target.checked);
          writeText(AUTO_CAPTURE_KEY, e.target.checked ? "on" : "off");
        }}
      />
      Auto entry/exit screenshots
    </label>
  );
}

function LiveJournal() {
  const status = useTerminal((s) => s.cloudStatus);
  const connectedLogin = useTerminal((s) => s.bridgeStatus.accountLogin);
  const simulated = useTerminal((s) => s.transport?.kind === "mock");
  const [range, setRange] = useState<RangeKey>("30D");
  const [account, setAccount] = useState<number | "all" | null>(null);
  const [setup, setSetup] = useState("");
  const [notJournaled, setNotJournaled] = useState(false);
  const [rows, setRows] = useState<JournalPosition[] | null>(null);
  const [setups, setSetups] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [shots, setShots] = useState<Map<string, Screenshot[]>>(new Map());
  const [selected, setSelected] = useState<string | null>(null);
  const [loads, setLoads] = useState(0);
  const signedIn = status?.connected === true;
  const chosen = account === null ? connectedLogin : account === "all" ? null : account;

  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    const args: Record<string, unknown> = { from: rangeFrom(RANGES[range]) };
    if (chosen !== null) args.account = chosen;
    terminal
      .getState()
      .invoke<unknown>("cloud_journal_list", args)
      .then((v) => {
        if (!live) return;
        const r = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
        setRows(joinPositions(r.items));
        setSetups(Array.isArray(r.setups) ? r.setups.filter((s): s is string => typeof s === "string") : []);
        setError(null);
      })
      .catch((e) => live && setError(journalText(errText(e))));
    return () => {
      live = false;
    };
  }, [signedIn, range, chosen, loads, status?.email]);

  const reloadShots = useCallback(async (list: JournalPosition[]) => {
    const out = new Map<string, Screenshot[]>();
    for (const acc of new Set(list.map((p) => p.mt5AccountLogin))) {
      try {
        for (const s of await shotStore().list("live", String(acc))) {
          const k = `${acc}:${s.positionId}`;
          out.set(k, [...(out.get(k) ?? []), s]);
        }
      } catch (e) {
        setError(errText(e));
      }
    }
    setShots(out);
  }, []);
  useEffect(() => {
    if (rows) void reloadShots(rows);
  }, [rows, reloadShots]);
  useEffect(() => onJournalChange(() => setLoads((n) => n + 1)), []);
  useEffect(() => {
    if (!signedIn || !status?.email) return;
    void moveOncePerEmail(status.email, {
      invoke: (cmd, args) => terminal.getState().invoke(cmd, args),
      bytes: (cmd, args) => shell.invokeBytes(cmd, args),
      shots: shotStore(),
      log: (m, e) => console.warn(m, e),
    }).then((moved) => moved > 0 && setLoads((n) => n + 1));
  }, [signedIn, status?.email]);

  const accounts = useMemo(() => {
    const set = new Set((rows ?? []).map((r) => r.mt5AccountLogin));
    if (connectedLogin !== null) set.delete(connectedLogin);
    return [...(connectedLogin !== null ? [connectedLogin] : []), ...[...set].sort((a, b) => a - b)];
  }, [rows, connectedLogin]);

  if (!signedIn) return <SignedOutNote before="The trade journal lives in Vantorix Cloud. Use" after="in the top bar; closed trades then sync automatically." />;

  // the trade being written stays listed until the trader leaves it, even when
  // its first save takes it out of the filters
  const shown = (rows ?? []).filter((r) => keyOf(r) === selected || ((!notJournaled || !isJournaled(r.entry)) && (!setup || r.entry.setup === setup)));
  const current = shown.find((r) => keyOf(r) === selected) ?? null;
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const i = shown.findIndex((r) => keyOf(r) === selected);
    const next = shown[Math.max(0, Math.min(shown.length - 1, i + (e.key === "ArrowDown" ? 1 : -1)))];
    if (next) setSelected(keyOf(next));
  };
  const r = current ? rMultiple(current) : null;
  return (
    <div className="vx-journal" data-testid="journal-panel">
      <div className="vx-cal-bar">
        <CheckField label="Not journaled" checked={notJournaled} onChange={setNotJournaled} />
        <select className="vx-input" aria-label="Setup" value={setup} onChange={(e) => setSetup(e.target.value)}>
          <option value="">All setups</option>
          {setups.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <select
          className="vx-input"
          aria-label="MT5 account"
          value={chosen === null ? "all" : String(chosen)}
          onChange={(e) => setAccount(e.target.value === "all" ? "all" : Number(e.target.value))}
        >
          <option value="all">All accounts</option>
          {accounts.map((a) => (
            <option key={a} value={String(a)}>
              #{a}
            </option>
          ))}
        </select>
        <div className="vx-tabs" role="group" aria-label="Range">
          {(Object.keys(RANGES) as RangeKey[]).map((k) => (
            <button key={k} type="button" className="vx-tab" aria-pressed={range === k} onClick={() => setRange(k)}>
              {k}
            </button>
          ))}
        </div>
        <AutoSwitch />
        {simulated && <span className="vx-badge vx-badge-warn">Simulated data</span>}
      </div>
      {error && <p className="vx-message vx-message-error">{error}</p>}
      <div className="vx-journal-body">
        <div className="vx-journal-list" role="listbox" aria-label="Closed trades" tabIndex={0} onKeyDown={onKey}>
          {rows === null && !error && <p className="vx-muted vx-cloud-note">Loading journal…</p>}
          {rows !== null && rows.length === 0 && <p className="vx-muted vx-cloud-note">{range === "All" ? "No journal yet." : "No closed trades in this range."}</p>}
          {rows !== null && rows.length > 0 && shown.length === 0 && <p className="vx-muted vx-cloud-note">No trades match the filters.</p>}
          {shown.map((p) => {
            const n = shots.get(keyOf(p))?.length ?? 0;
            return (
              <div key={keyOf(p)} role="option" aria-selected={keyOf(p) === selected} className="vx-picker-row" data-testid="journal-row" onClick={() => setSelected(keyOf(p))}>
                <b>{p.symbol}</b>
                <span>{p.side}</span>
                <span style={{ color: netColor(p.netProfit) }}>{plusMinusDollars(p.netProfit)}</span>
                <span className="vx-muted">{screenshotCount(n)}</span>
                <NotesMark notesKey={`live:${keyOf(p)}`} entry={p.entry} />
              </div>
            );
          })}
        </div>
        {current && (
          <div className="vx-journal-detail" key={keyOf(current)}>
            <h3>
              Journal for {current.symbol} position {current.positionId}
            </h3>
            <div className="vx-cloud-kv">
              <span className="vx-muted">Opened</span>
              <span>{when(current.openTime)}</span>
              <span className="vx-muted">Closed</span>
              <span>
                {when(current.closeTime)}
                {current.deals > 1 ? ` (${current.deals} closes)` : ""}
              </span>
              <span className="vx-muted">Held</span>
              <span>{held(current.openTime, current.closeTime)}</span>
              <span className="vx-muted">Stop / target</span>
              <span>
                {current.initialSl ?? "—"} / {current.tp ?? "—"}
              </span>
              <span className="vx-muted">Position</span>
              <span>#{current.mt5AccountLogin}</span>
              <span className="vx-muted">R</span>
              <span>{rText(r)}</span>
            </div>
            <Editor
              entry={current.entry}
              notesKey={`live:${keyOf(current)}`}
              setups={setups}
              persist={async (entry) => {
                try {
                  return readEntry(await terminal.getState().invoke("cloud_journal_save", { account: current.mt5AccountLogin, positionId: current.positionId, entry }));
                } catch (e) {
                  throw new Error(journalText(errText(e)));
                }
              }}
              onSaved={(entry) => setRows((list) => (list ?? []).map((x) => (keyOf(x) === keyOf(current) ? { ...x, entry } : x)))}
            />
            <Shots scope="live" owner={String(current.mt5AccountLogin)} positionId={current.positionId} shots={shots.get(keyOf(current)) ?? []} onChanged={() => rows && void reloadShots(rows)} />
          </div>
        )}
      </div>
    </div>
  );
}

export function JournalPanel() {
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  return backtestOn ? <BacktestJournal /> : <LiveJournal />;
}

