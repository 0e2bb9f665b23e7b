// Notes on backtest trades, kept per session and position in the local
// database "vantorix-backtest-journal" and synchronised with the session's
// copy in the cloud once the session has been uploaded.
import { isRecord } from "../contract/storage";
import { is404 } from "../contract/unavailable";
import { isShotKind, readEntry, type JournalEntry } from "./journal";
import { announceJournalChange, shotStore } from "./shots";

export const BACKTEST_JOURNAL_DB = "vantorix-backtest-journal";

export interface BacktestNote {
  key: string;
  session: string;
  positionId: number;
  entry: JournalEntry & { account: 0; positionId: number; updatedAt: string };
  dirty: boolean;
}

/** Whether a cloud note replaces the local one: none here, or a clean one that is older (ISO text, missing as empty). */
export function takesCloudNote(local: BacktestNote | undefined, cloudUpdatedAt: string | undefined): boolean {
  if (!local) return true;
  return !local.dirty && (local.entry.updatedAt ?? "") < (cloudUpdatedAt ?? "");
}

const seven = (e: JournalEntry): JournalEntry => ({ setup: e.setup, mistakes: e.mistakes, emotions: e.emotions, rating: e.rating, plan: e.plan, note: e.note, lesson: e.lesson });

const req = <T,>(r: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("The backtest journal could not be read"));
  });

let db: Promise<IDBDatabase> | null = null;
function open(): Promise<IDBDatabase> {
  db ??= new Promise((resolve, reject) => {
    const r = indexedDB.open(BACKTEST_JOURNAL_DB, 1);
    r.onupgradeneeded = () => {
      r.result.createObjectStore("entries", { keyPath: "key" }).createIndex("session", "session");
      r.result.createObjectStore("images", { keyPath: "id" }).createIndex("session", "session");
    };
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => {
      db = null;
      reject(r.error ?? new Error("The backtest journal could not be opened"));
    };
  });
  return db;
}

export async function sessionNotes(session: string): Promise<Map<number, BacktestNote>> {
  const d = await open();
  const rows = (await req(d.transaction("entries").objectStore("entries").index("session").getAll(session))) as BacktestNote[];
  return new Map(rows.map((r) => [r.positionId, r]));
}

function note(session: string, positionId: number, entry: JournalEntry, updatedAt: string, dirty: boolean): BacktestNote {
  return { key: `${session}:${positionId}`, session, positionId, entry: { ...seven(entry), account: 0, positionId, updatedAt }, dirty };
}

async function put(n: BacktestNote) {
  const d = await open();
  await req(d.transaction("entries", "readwrite").objectStore("entries").put(n));
}

/** Stores an edit made here: dirty until the next upload. */
export async function saveNote(session: string, positionId: number, entry: JournalEntry, now = new Date()): Promise<void> {
  await put(note(session, positionId, entry, now.toISOString(), true));
}

/** Deletes a session's notes and its screenshots on this computer. */
export async function deleteSessionJournal(session: string): Promise<void> {
  const d = await open();
  const tx = d.transaction(["entries", "images"], "readwrite");
  for (const name of ["entries", "images"] as const) {
    const store = tx.objectStore(name);
    for (const key of (await req(store.index("session").getAllKeys(session))) as IDBValidKey[]) store.delete(key);
  }
  const shots = shotStore();
  for (const s of await shots.list("backtest", session)) await shots.remove(s.id);
}

const passes = new Map<string, Promise<void>>();

export interface NoteSyncDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  signedIn(): boolean;
  /** Whether the session has been uploaded at least once. */
  uploaded(session: string): boolean;
  log?: (msg: string, err: unknown) => void;
}

/** One pass of a session's notes; a new pass for a session waits for the previous one. */
export function syncSessionNotes(session: string, d: NoteSyncDeps): Promise<void> {
  const prev = passes.get(session) ?? Promise.resolve();
  const next = prev.then(() => notesPass(session, d)).catch((err) => d.log?.("Backtest notes not synchronised:", err));
  passes.set(session, next);
  return next;
}

async function notesPass(session: string, d: NoteSyncDeps) {
  if (!d.signedIn() || !d.uploaded(session)) return;
  for (const n of (await sessionNotes(session)).values()) {
    if (!n.dirty) continue;
    let reply: unknown;
    try {
      reply = await d.invoke("cloud_backtest_journal_save", { id: session, positionId: n.positionId, entry: seven(readEntry(n.entry)) });
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      if (!is404(text)) d.log?.("Backtest note not saved:", text);
      return;
    }
    const now = (await sessionNotes(session)).get(n.positionId);
    if (now && now.entry.updatedAt === n.entry.updatedAt) {
      const r = isRecord(reply) ? reply : {};
      await put(note(session, n.positionId, readEntry(isRecord(r.entry) ? r.entry : r), typeof r.updatedAt === "string" ? r.updatedAt : n.entry.updatedAt, false));
    }
  }
  const list = await d.invoke<unknown>("cloud_backtest_journal_list", { id: session });
  const items = Array.isArray(list) ? list : isRecord(list) && Array.isArray(list.items) ? list.items : [];
  const local = await sessionNotes(session);
  let took = 0;
  for (const it of items) {
    if (!isRecord(it)) continue;
    const e = isRecord(it.entry) ? it.entry : it;
    const positionId = typeof it.positionId === "number" ? it.positionId : typeof e.positionId === "number" ? e.positionId : NaN;
    if (!Number.isFinite(positionId)) continue;
    const updatedAt = typeof e.updatedAt === "string" ? e.updatedAt : typeof it.updatedAt === "string" ? it.updatedAt : undefined;
    if (!takesCloudNote(local.get(positionId), updatedAt)) continue;
    await put(note(session, positionId, readEntry(e), updatedAt ?? "", false));
    took++;
  }
  if (took) announceJournalChange();
}

/**
 * Screenshots that older versions kept in this database move into the
 * screenshot store on first use; each is deleted here only once stored there.
 */
export async function moveOldImages(session: string): Promise<number> {
  const d = await open();
  const rows = (await req(d.transaction("images").objectStore("images").index("session").getAll(session))) as Record<string, unknown>[];
  let moved = 0;
  for (const r of rows) {
    const blob = r.blob instanceof Blob ? r.blob : r.image instanceof Blob ? r.image : null;
    const positionId = typeof r.positionId === "number" ? r.positionId : NaN;
    const kind = isShotKind(r.kind) ? r.kind : "manual";
    if (!blob || !Number.isFinite(positionId)) continue;
    try {
      const createdAt = typeof r.createdAt === "number" ? r.createdAt : typeof r.createdAt === "string" ? Date.parse(r.createdAt) : undefined;
      await shotStore().save({ scope: "backtest", owner: session, positionId, kind, image: blob, createdAt: Number.isFinite(createdAt) ? createdAt : undefined });
      await req(d.transaction("images", "readwrite").objectStore("images").delete(r.id as IDBValidKey));
      moved++;
    } catch (err) {
      console.warn("Backtest screenshot not moved:", err);
    }
  }
  return moved;
}
