// The parts of a journal entry that the live and the backtest journals share:
// the notes editor, the screenshots and the mark that tells whether a trade
// holds notes.
import { useCallback, useEffect, useRef, useState } from "react";
import { ImagePlus, Trash2, Upload, FolderOpen, X } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { role } from "../../shell/role";
import * as shell from "../../shell";
import {
  DEFAULT_EMOTIONS,
  DEFAULT_MISTAKES,
  SHOT_KIND_LABEL,
  entriesEqual,
  isJournaled,
  sortShots,
  toggleTag,
  type JournalEntry,
  type Screenshot,
} from "../journal";
import { announceJournalChange, shotStore, TOO_MANY, MAX_OTHER_SHOTS, type Scope } from "../shots";
import { encodeFile, encodeForJournal, canvasEncoder } from "../imageEncode";
import { framedChart } from "../chartImage";
import { chartReady } from "../../kit/captureChart";
import { inTurn, unsaved, unsavedNotes } from "../unsavedNotes";
import { useDismiss } from "../../kit/dismiss";

const SAVE_DELAY_MS = 900;
export const keyOf = (p: { mt5AccountLogin: number; positionId: number }) => `${p.mt5AccountLogin}:${p.positionId}`;
export const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function held(open: string, close: string): string {
  const s = Math.max(0, Math.round((Date.parse(close) - Date.parse(open)) / 1000));
  if (!Number.isFinite(s)) return "—";
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  return d ? `${d}d ${h}h` : h ? `${h}h ${m}m` : `${m}m`;
}

export const when = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isFinite(t) ? new Date(t).toLocaleString() : "—";
};

function Tags({ label, list, defaults, onChange }: { label: string; list: string[]; defaults: string[]; onChange(l: string[]): void }) {
  const [custom, setCustom] = useState("");
  const all = [...defaults, ...list.filter((t) => !defaults.some((d) => d.toLowerCase() === t.toLowerCase()))];
  const add = () => {
    if (!custom.trim()) return;
    onChange(toggleTag(list, custom));
    setCustom("");
  };
  return (
    <div className="vx-cloud-form">
      <b>{label}</b>
      <div className="vx-cloud-row">
        {all.map((t) => (
          <button key={t} type="button" className="vx-chip" aria-pressed={list.some((x) => x.toLowerCase() === t.toLowerCase())} onClick={() => onChange(toggleTag(list, t))}>
            {t}
          </button>
        ))}
      </div>
      <div className="vx-cloud-row">
        <input
          className="vx-input"
          placeholder={`Add your own ${label.toLowerCase().replace(/s$/, "")}`}
          aria-label={`Add your own ${label.toLowerCase().replace(/s$/, "")}`}
          value={custom}
          onChange={(e) => setCustom(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="vx-btn" onClick={add}>
          + Add
        </button>
      </div>
    </div>
  );
}

/**
 * The notes editor: saved 900 ms after the last edit and when it closes, only when changed.
 * Notes that could not be saved are kept under `notesKey` with their failure
 * (also when the save at closing fails) and shown again when it reopens.
 */
export function Editor({ entry: given, notesKey, setups, persist, onSaved }: { entry: JournalEntry; notesKey: string; setups: string[]; persist(entry: JournalEntry): Promise<JournalEntry>; onSaved(entry: JournalEntry): void }) {
  const [draft, setDraft] = useState<JournalEntry>(() => unsaved.of(notesKey)?.entry ?? given);
  const [state, setState] = useState<string | null>(() => unsaved.of(notesKey)?.error ?? null);
  const saved = useRef<JournalEntry>(given);
  const latest = useRef(draft);
  latest.current = draft;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const calls = useRef({ persist, onSaved });
  calls.current = { persist, onSaved };
  // the kept notes this editor started from or kept itself: its later saves are written over them
  const mine = useRef<JournalEntry | null>(unsaved.of(notesKey)?.entry ?? null);
  const keep = useCallback(
    (entry: JournalEntry, error?: string) => {
      mine.current = entry;
      unsaved.keep(notesKey, entry, error);
    },
    [notesKey],
  );

  const save = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    // what to save is read when this save's turn comes: the notes as they are then
    return inTurn(notesKey, async () => {
      const entry = latest.current;
      if (entriesEqual(entry, saved.current)) {
        unsaved.saved(notesKey, entry, mine.current);
        return;
      }
      setState("Saving…");
      try {
        const reply = await calls.current.persist(entry);
        saved.current = reply;
        unsaved.saved(notesKey, entry, mine.current);
        if (entriesEqual(latest.current, entry)) setDraft(reply);
        calls.current.onSaved(reply);
        setState("Saved");
      } catch (e) {
        keep(entry, errText(e));
        setState(errText(e));
      }
    });
  }, [notesKey, keep]);

  // a newer entry from the server is shown only while nothing here is unsaved
  useEffect(() => {
    if (entriesEqual(latest.current, saved.current) && !entriesEqual(given, saved.current)) {
      saved.current = given;
      setDraft(given);
    }
  }, [given]);
  // a window that closes or reloads unmounts nothing: what it has not saved yet
  // (a save still waiting or running) is kept for the trade's next opening
  useEffect(() => {
    const onHide = () => {
      if (!entriesEqual(latest.current, saved.current)) keep(latest.current);
    };
    window.addEventListener("pagehide", onHide);
    return () => window.removeEventListener("pagehide", onHide);
  }, [keep]);
  // closing saves what is left; until that save succeeds the notes are kept
  useEffect(
    () => () => {
      if (!entriesEqual(latest.current, saved.current)) keep(latest.current);
      void save();
    },
    [keep, save],
  );

  const edit = (p: Partial<JournalEntry>) => {
    setDraft((d) => ({ ...d, ...p }));
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), SAVE_DELAY_MS);
  };
  return (
    <div className="vx-cloud-form" data-testid="journal-editor">
      <label className="vx-field">
        Setup
        <input className="vx-input" list="vx-journal-setups" placeholder="e.g. London breakout" value={draft.setup} onChange={(e) => edit({ setup: e.target.value })} />
        <datalist id="vx-journal-setups">
          {setups.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
      </label>
      <div className="vx-cloud-row" role="group" aria-label="Execution">
        <b>Execution</b>
        {[1, 2, 3, 4, 5].map((n) => (
          <button key={n} type="button" className="vx-chip" aria-pressed={draft.rating >= n} aria-label={`${n} of 5`} onClick={() => edit({ rating: draft.rating === n ? 0 : n })}>
            ★
          </button>
        ))}
        {draft.rating > 0 && <span className="vx-muted">{draft.rating} of 5</span>}
      </div>
      <Tags label="Mistakes" list={draft.mistakes} defaults={DEFAULT_MISTAKES} onChange={(mistakes) => edit({ mistakes })} />
      <Tags label="Emotions" list={draft.emotions} defaults={DEFAULT_EMOTIONS} onChange={(emotions) => edit({ emotions })} />
      <label className="vx-field">
        Plan
        <textarea className="vx-input" placeholder="Why you took it, where the stop and target were" value={draft.plan} onChange={(e) => edit({ plan: e.target.value })} />
      </label>
      <label className="vx-field">
        What happened
        <textarea className="vx-input" placeholder="How the trade played out" value={draft.note} onChange={(e) => edit({ note: e.target.value })} />
      </label>
      <label className="vx-field">
        Lesson
        <textarea className="vx-input" placeholder="What to repeat or avoid next time" value={draft.lesson} onChange={(e) => edit({ lesson: e.target.value })} />
      </label>
      {state && <p className="vx-muted" data-testid="journal-save-state">{state}</p>}
    </div>
  );
}

function Thumb({ shot, onOpen, onDelete }: { shot: Screenshot; onOpen(url: string): void; onDelete(): void }) {
  const [url, setUrl] = useState<string | null>(null);
  const [err, setErr] = useState<string | null>(null);
  useEffect(() => {
    let u: string | null = null;
    let live = true;
    shotStore()
      .read(shot.id)
      .then((b) => {
        if (!live) return;
        u = URL.createObjectURL(b);
        setUrl(u);
      })
      .catch((e) => live && setErr(errText(e)));
    return () => {
      live = false;
      if (u) URL.revokeObjectURL(u);
    };
  }, [shot.id]);
  const label = SHOT_KIND_LABEL[shot.kind];
  return (
    <figure className="vx-journal-thumb" data-testid="journal-shot">
      {url ? (
        <button type="button" className="vx-cloud-link" aria-label={`${label} screenshot`} onClick={() => onOpen(url)}>
          <img src={url} alt={`${label} screenshot`} width={120} />
        </button>
      ) : (
        <span className="vx-muted">{err ?? "…"}</span>
      )}
      <figcaption>
        {label}
        <button type="button" className="vx-icon-btn" aria-label={`Delete ${label} screenshot`} onClick={onDelete}>
          <Trash2 size={12} />
        </button>
      </figcaption>
    </figure>
  );
}

export function Shots({ scope, owner, positionId, backtestNote, shots, onChanged }: { scope: Scope; owner: string; positionId: number; backtestNote?: boolean; shots: Screenshot[]; onChanged(): void }) {
  const symbol = useTerminal((s) => s.activeSymbol);
  const tf = useTerminal((s) => s.timeframe);
  const simulated = useTerminal((s) => s.transport?.kind === "mock");
  const [error, setError] = useState<string | null>(null);
  const [viewer, setViewer] = useState<{ url: string; label: string } | null>(null);
  const viewerBox = useRef<HTMLDivElement>(null);
  useDismiss(viewerBox, () => setViewer(null), [], viewer !== null);
  const file = useRef<HTMLInputElement>(null);
  const full = shots.filter((s) => s.kind === "manual").length >= MAX_OTHER_SHOTS;
  const store = async (image: Blob) => {
    setError(null);
    try {
      await shotStore().save({ scope, owner, positionId, kind: "manual", image });
      announceJournalChange();
      onChanged();
    } catch (e) {
      setError(errText(e));
    }
  };
  const addChart = async () => {
    const note = `#${positionId}${backtestNote ? " · Backtest" : simulated ? " · Simulator" : ""}`;
    const c = framedChart(symbol, tf, note);
    if (!c) return setError("The chart is not ready yet");
    try {
      await store(await encodeForJournal(c.width, c.height, canvasEncoder(c, c.width, c.height)));
    } catch (e) {
      setError(errText(e));
    }
  };
  const addFile = async (f: Blob) => {
    try {
      await store(await encodeFile(f));
    } catch (e) {
      setError(errText(e));
    }
  };
  return (
    <div
      className="vx-cloud-form"
      onPaste={(e) => {
        const f = [...e.clipboardData.files].find((x) => x.type.startsWith("image/"));
        if (f) {
          e.preventDefault();
          void addFile(f);
        }
      }}
    >
      <b>Screenshots</b>
      <div className="vx-cloud-row">
        {role.kind === "main" ? (
          <button type="button" className="vx-btn" disabled={full} title={`Adds the chart as it is now (${symbol} ${tf})`} onClick={() => void addChart()}>
            <ImagePlus size={12} /> Add chart
          </button>
        ) : (
          <span className="vx-muted">Open the journal in the main window to add the chart</span>
        )}
        <span className="vx-muted">
          #{positionId}
          {backtestNote ? " · Backtest" : simulated ? " · Simulator" : ""}
        </span>
        <button type="button" className="vx-btn" disabled={full} onClick={() => file.current?.click()}>
          <Upload size={12} /> Upload image
        </button>
        <input
          ref={file}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp"
          aria-label="Upload image"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) void addFile(f);
          }}
        />
        <span className="vx-muted">or paste an image here</span>
      </div>
      {role.kind === "main" && !chartReady() && <span className="vx-muted">The chart is not ready yet</span>}
      {full && <p className="vx-muted">{TOO_MANY}</p>}
      {error && <p className="vx-message vx-message-error">{error}</p>}
      {shots.length === 0 ? (
        <p className="vx-muted">No screenshots yet. With auto screenshots on, the chart is saved here when a trade opens and closes.</p>
      ) : (
        <div className="vx-cloud-row">
          {sortShots(shots).map((s) => (
            <Thumb
              key={s.id}
              shot={s}
              onOpen={(url) => setViewer({ url, label: SHOT_KIND_LABEL[s.kind] })}
              onDelete={async () => {
                try {
                  await shotStore().remove(s.id);
                  announceJournalChange();
                  onChanged();
                } catch (e) {
                  setError(errText(e));
                }
              }}
            />
          ))}
        </div>
      )}
      <div className="vx-cloud-row">
        <span className="vx-muted">Screenshots are kept on this computer, in Pictures\Vantorix\Journal</span>
        {shell.inShell() && (
          <button type="button" className="vx-btn" onClick={() => void terminal.getState().invoke("open_journal_folder").catch((e) => setError(errText(e)))}>
            <FolderOpen size={12} /> Open folder
          </button>
        )}
      </div>
      {viewer && (
        <div className="vx-dialog-backdrop">
          <div className="vx-dialog" role="dialog" aria-label={`${viewer.label} screenshot`} ref={viewerBox}>
            <div className="vx-dialog-head">
              <h2>{viewer.label} screenshot</h2>
              <button type="button" className="vx-icon-btn" aria-label="Close" onClick={() => setViewer(null)}>
                <X size={14} />
              </button>
            </div>
            <img src={viewer.url} alt={`${viewer.label} screenshot`} style={{ maxWidth: "100%" }} />
          </div>
        </div>
      )}
    </div>
  );
}

/** Whether a trade holds notes: "Journaled", "No notes", or notes that are not saved yet. */
export function NotesMark({ notesKey, entry }: { notesKey: string; entry: JournalEntry }) {
  const kept = unsavedNotes((s) => s.kept[notesKey]);
  if (kept) {
    return (
      <span className="vx-journal-unsaved" title={kept.error ?? "Saving…"}>
        Unsaved notes
      </span>
    );
  }
  return <span className="vx-muted">{isJournaled(entry) ? "Journaled" : "No notes"}</span>;
}
