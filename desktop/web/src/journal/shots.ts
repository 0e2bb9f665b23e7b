// The journal's screenshot store: inside the desktop application the files
// live under the user's pictures folder, reached through the journal_shot_
// commands; in a plain browser they live in a local database.
import * as shell from "../shell";
import { mimeOfId, readShot, type Screenshot, type ShotKind } from "./journal";

export type Scope = "live" | "backtest";

export const MAX_SHOT_BYTES = 8 * 1024 * 1024;
export const MAX_OTHER_SHOTS = 12;
export const TOO_LARGE = "The screenshot is too large";
export const TOO_MANY = "12 screenshots is the most per trade";
export const GONE = "This screenshot is no longer on this computer";

export interface ShotSave {
  scope: Scope;
  owner: string;
  positionId: number;
  kind: ShotKind;
  image: Blob;
  createdAt?: number;
}

export interface ShotStore {
  list(scope: Scope, owner: string): Promise<Screenshot[]>;
  save(s: ShotSave): Promise<Screenshot>;
  read(id: string): Promise<Blob>;
  remove(id: string): Promise<void>;
}

class ShellShots implements ShotStore {
  async list(scope: Scope, owner: string) {
    const v = await shell.invoke<unknown>("journal_shot_list", { scope, owner });
    return (Array.isArray(v) ? v : []).map(readShot).filter((s): s is Screenshot => s !== null);
  }
  async save(s: ShotSave) {
    if (s.image.size === 0 || s.image.size > MAX_SHOT_BYTES) throw new Error(TOO_LARGE);
    const headers: Record<string, string> = { "x-scope": s.scope, "x-owner": s.owner, "x-position": String(s.positionId), "x-kind": s.kind };
    if (s.createdAt !== undefined) headers["x-created"] = String(Math.round(s.createdAt));
    const shot = readShot(await shell.invokeRaw<unknown>("journal_shot_save", s.image, headers));
    if (!shot) throw new Error("The screenshot could not be saved");
    return shot;
  }
  async read(id: string) {
    const bytes = await shell.invokeBytes("journal_shot_read", { id });
    return new Blob([bytes.slice().buffer as ArrayBuffer], { type: mimeOfId(id) });
  }
  async remove(id: string) {
    await shell.invoke("journal_shot_delete", { id });
  }
}

export const SHOTS_DB = "vantorix-journal-shots";

interface ShotRow extends Screenshot {
  scope: Scope;
  owner: string;
  blob: Blob;
}

const req = <T,>(r: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("The local screenshot store failed"));
  });

const done = (tx: IDBTransaction) =>
  new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("The local screenshot store failed"));
    tx.onabort = () => reject(tx.error ?? new Error("The local screenshot store failed"));
  });

const plain = ({ blob: _b, scope: _s, owner: _o, ...shot }: ShotRow): Screenshot => shot;

class LocalShots implements ShotStore {
  private db: Promise<IDBDatabase> | null = null;

  private open(): Promise<IDBDatabase> {
    this.db ??= new Promise((resolve, reject) => {
      const r = indexedDB.open(SHOTS_DB, 1);
      r.onupgradeneeded = () => {
        const s = r.result.createObjectStore("shots", { keyPath: "id" });
        s.createIndex("owner", "owner");
        s.createIndex("scope", "scope");
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => {
        this.db = null;
        reject(r.error ?? new Error("The local screenshot store could not be opened"));
      };
    });
    return this.db;
  }

  async list(scope: Scope, owner: string) {
    const db = await this.open();
    const rows = await req(db.transaction("shots").objectStore("shots").index("owner").getAll(`${scope}:${owner}`) as IDBRequest<ShotRow[]>);
    return rows.map(plain);
  }

  async save(s: ShotSave) {
    if (s.image.size === 0 || s.image.size > MAX_SHOT_BYTES) throw new Error(TOO_LARGE);
    const db = await this.open();
    const owner = `${s.scope}:${s.owner}`;
    const created = s.createdAt ?? Date.now();
    const tx = db.transaction("shots", "readwrite");
    const store = tx.objectStore("shots");
    const same = ((await req(store.index("owner").getAll(owner))) as ShotRow[]).filter((r) => r.positionId === s.positionId);
    if (s.kind === "manual") {
      if (same.filter((r) => r.kind === "manual").length >= MAX_OTHER_SHOTS) {
        tx.abort();
        throw new Error(TOO_MANY);
      }
    } else {
      // an entry or exit screenshot replaces the earlier one of its kind
      for (const r of same) if (r.kind === s.kind) store.delete(r.id);
    }
    const row: ShotRow = {
      id: `${s.scope}/${s.owner}/${s.positionId}/${s.kind}-${created}-${crypto.randomUUID().slice(0, 8)}`,
      account: s.scope === "live" ? Number(s.owner) || 0 : 0,
      positionId: s.positionId,
      kind: s.kind,
      mime: s.image.type,
      size: s.image.size,
      createdAt: created,
      scope: s.scope,
      owner,
      blob: s.image,
    };
    store.put(row);
    await done(tx);
    return plain(row);
  }

  async read(id: string) {
    const db = await this.open();
    const row = (await req(db.transaction("shots").objectStore("shots").get(id))) as ShotRow | undefined;
    if (!row) throw new Error(GONE);
    return row.blob;
  }

  async remove(id: string) {
    const db = await this.open();
    const tx = db.transaction("shots", "readwrite");
    tx.objectStore("shots").delete(id);
    await done(tx);
  }
}

let store: ShotStore | null = null;

export function shotStore(): ShotStore {
  store ??= shell.inShell() ? new ShellShots() : new LocalShots();
  return store;
}

export const JOURNAL_CHANNEL = "vantorix-journal";

/** Tells the other windows that the journal changed, so they read it again. */
export function announceJournalChange() {
  try {
    const c = new BroadcastChannel(JOURNAL_CHANNEL);
    c.postMessage("changed");
    c.close();
  } catch {
    // no channel: the other windows see the change when they next load
  }
}

export function onJournalChange(fn: () => void): () => void {
  let c: BroadcastChannel;
  try {
    c = new BroadcastChannel(JOURNAL_CHANNEL);
  } catch {
    return () => {};
  }
  c.onmessage = (e) => {
    if (e.data === "changed") fn();
  };
  return () => c.close();
}
