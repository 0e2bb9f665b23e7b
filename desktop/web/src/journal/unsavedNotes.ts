// Journal notes that are not in their store yet: a save that failed, or one
// still running when its editor or its window closed. They are kept per trade, with the
// last failure, until a save of them succeeds, so that leaving a trade never
// loses what was typed; the editor starts from them when the trade is opened
// again and the list marks the trades that hold them. They live in the
// browser storage, so that closing or reloading the window keeps them and
// every window shows them.
import { create } from "zustand";
import { entriesEqual, readEntry, type JournalEntry } from "./journal";
import { defaultStorage, isRecord, readJson, writeJson } from "../contract/storage";

export const UNSAVED_NOTES_KEY = "vantorix:journal:unsaved:v1";

export interface UnsavedNotes {
  entry: JournalEntry;
  /** The last save's failure; null while a save of them runs. */
  error: string | null;
}

type Kept = Readonly<Record<string, UnsavedNotes>>;

/** Stored kept notes: entries without notes are dropped, an unreadable value counts as none. */
export function readKept(raw: unknown): Kept {
  const out: Record<string, UnsavedNotes> = {};
  if (!isRecord(raw)) return out;
  for (const [key, v] of Object.entries(raw)) {
    if (isRecord(v) && isRecord(v.entry)) out[key] = { entry: readEntry(v.entry), error: typeof v.error === "string" ? v.error : null };
  }
  return out;
}

/** Kept notes with these notes of `key`; the failure stays when none is given. */
export function keepNotes(kept: Kept, key: string, entry: JournalEntry, error?: string | null): Kept {
  return { ...kept, [key]: { entry, error: error === undefined ? (kept[key]?.error ?? null) : error } };
}

/**
 * Kept notes after a save: the trade's notes go when they are what was saved
 * or notes the saved ones were written over (`superseded`); newer ones stay.
 */
export function notesSaved(kept: Kept, key: string, entry: JournalEntry, superseded: JournalEntry | null = null): Kept {
  const k = kept[key];
  if (!k || !(entriesEqual(k.entry, entry) || (superseded !== null && entriesEqual(k.entry, superseded)))) return kept;
  const { [key]: _gone, ...rest } = kept;
  return rest;
}

// The running save of each trade's notes: a later save waits for it, so that
// saves reach the store in the order they were made and the answer to an
// older one can never be taken for the newer notes' fate.
const turns = new Map<string, Promise<void>>();

/** Runs `save` once every earlier save of `key` has settled. */
export function inTurn(key: string, save: () => Promise<void>): Promise<void> {
  const next = (turns.get(key) ?? Promise.resolve()).then(save).catch(() => {});
  turns.set(key, next);
  void next.then(() => {
    if (turns.get(key) === next) turns.delete(key);
  });
  return next;
}

const stored = (): Kept => readKept(readJson(UNSAVED_NOTES_KEY));

export const unsavedNotes = create<{ kept: Kept }>(() => ({ kept: stored() }));

// A change starts from what is stored, not from this window's copy, so that
// one window's change never undoes another's that it has not heard of yet.
function change(f: (kept: Kept) => Kept) {
  const kept = f(defaultStorage() ? stored() : unsavedNotes.getState().kept);
  writeJson(UNSAVED_NOTES_KEY, kept);
  unsavedNotes.setState({ kept });
}

export const unsaved = {
  of: (key: string): UnsavedNotes | undefined => unsavedNotes.getState().kept[key],
  keep: (key: string, entry: JournalEntry, error?: string | null) => change((kept) => keepNotes(kept, key, entry, error)),
  saved: (key: string, entry: JournalEntry, superseded: JournalEntry | null = null) => change((kept) => notesSaved(kept, key, entry, superseded)),
};

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === UNSAVED_NOTES_KEY || e.key === null) unsavedNotes.setState({ kept: stored() });
  });
}
