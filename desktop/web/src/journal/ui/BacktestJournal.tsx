import { useCallback, useEffect, useState } from "react";
import { useBacktest } from "../../backtest/window";
import { netColor, plusMinusDollars, rMultiple as rText } from "../../contract/format";
import { sessionTitle } from "../../backtest/ui/SessionsPanel";
import { EMPTY_ENTRY, readEntry, screenshotCount, type JournalEntry, type Screenshot } from "../journal";
import { moveOldImages, saveNote, sessionNotes, type BacktestNote } from "../backtestJournal";
import { onJournalChange, shotStore } from "../shots";
import { Editor, NotesMark, Shots } from "./Entry";
import { syncBacktestNotes } from "../start";

/** The journal of the running backtest session's closed trades, kept with the session. */
export function BacktestJournal() {
  const session = useBacktest((s) => s.session);
  const trades = useBacktest((s) => s.account?.trades ?? []);
  const [notes, setNotes] = useState<Map<number, BacktestNote>>(new Map());
  const [shots, setShots] = useState<Screenshot[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loads, setLoads] = useState(0);
  const id = session?.id ?? null;
  useEffect(() => {
    if (!id) return;
    let live = true;
    Promise.all([sessionNotes(id), shotStore().list("backtest", id)])
      .then(([n, s]) => {
        if (!live) return;
        setNotes(n);
        setShots(s);
      })
      .catch((e) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [id, loads]);
  useEffect(() => onJournalChange(() => setLoads((n) => n + 1)), []);
  useEffect(() => {
    if (!id) return;
    void syncBacktestNotes(id);
    void moveOldImages(id).then((n) => n > 0 && setLoads((x) => x + 1)).catch((e) => console.warn("Backtest screenshots not moved:", e));
  }, [id]);
  const persist = useCallback(
    async (entry: JournalEntry) => {
      if (!id || selected === null) return entry;
      await saveNote(id, selected, entry);
      return entry;
    },
    [id, selected],
  );
  if (!session) return <p className="vx-muted vx-cloud-note">The backtest journal shows the running session's trades.</p>;
  const closed = [...trades].sort((a, b) => b.exitTime - a.exitTime);
  const current = closed.find((t) => t.id === selected) ?? null;
  const entryOf = (tid: number) => (notes.get(tid) ? readEntry(notes.get(tid)!.entry) : EMPTY_ENTRY);
  return (
    <div className="vx-journal" data-testid="backtest-journal">
      <div className="vx-cal-bar">
        <b>Backtest session · {sessionTitle(session)}</b>
        <span className="vx-muted">
          Apart from the live journal: notes are saved with the session (and with it in the cloud); screenshots stay on this computer.
        </span>
      </div>
      {error && <p className="vx-message vx-message-error">{error}</p>}
      <div className="vx-journal-body">
        <div className="vx-journal-list" role="listbox" aria-label="Closed trades">
          {closed.length === 0 && <p className="vx-muted vx-cloud-note">No closed trades in this backtest session yet.</p>}
          {closed.map((t) => (
            <div key={t.id} role="option" aria-selected={t.id === selected} className="vx-picker-row" data-testid="journal-row" onClick={() => setSelected(t.id)}>
              <b>#{t.id}</b>
              <span>{t.side}</span>
              <span style={{ color: netColor(t.net) }}>{plusMinusDollars(t.net)}</span>
              <span className="vx-muted">{screenshotCount(shots.filter((s) => s.positionId === t.id).length)}</span>
              <NotesMark notesKey={`backtest:${session.id}:${t.id}`} entry={entryOf(t.id)} />
            </div>
          ))}
        </div>
        {current && (
          <div className="vx-journal-detail" key={current.id}>
            <h3>
              Journal for {session.symbol} position {current.id}
            </h3>
            <div className="vx-cloud-kv">
              <span className="vx-muted">Stop / target</span>
              <span>
                {current.sl ?? "—"} / {current.tp ?? "—"}
              </span>
              <span className="vx-muted">Position</span>
              <span>Backtest</span>
              <span className="vx-muted">R</span>
              <span>{rText(current.r)}</span>
            </div>
            <Editor entry={entryOf(current.id)} notesKey={`backtest:${session.id}:${current.id}`} setups={[]} persist={persist} onSaved={() => setLoads((n) => n + 1)} />
            <Shots scope="backtest" owner={session.id} positionId={current.id} backtestNote shots={shots.filter((s) => s.positionId === current.id)} onChanged={() => setLoads((n) => n + 1)} />
          </div>
        )}
      </div>
    </div>
  );
}
