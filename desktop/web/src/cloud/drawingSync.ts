// Keeps the window's chart drawings in step with the cloud. The bookkeeping
// under "vantorix:drawings-sync:v1" is the state last agreed with the cloud:
// a drawing whose fingerprint differs from it was changed here; an id in it
// that is no longer here was deleted here.
import { isRecord, readJson, writeJson, type KeyValueStore, defaultStorage } from "../contract/storage";
import { readDrawing, type Drawing } from "../drawings/model";
import { fingerprint } from "../contract/fingerprint";

export const DRAWINGS_SYNC_KEY = "vantorix:drawings-sync:v1";

export type Fingerprints = Record<string, string>;

export interface Bookkeeping {
  account: string;
  fps: Fingerprints;
}

export interface CloudDrawing {
  id: string;
  symbol: string;
  data: unknown;
}

export function readBookkeeping(raw: unknown): Bookkeeping | null {
  if (!isRecord(raw) || typeof raw.account !== "string" || !isRecord(raw.fps)) return null;
  const fps: Fingerprints = {};
  for (const [id, fp] of Object.entries(raw.fps)) if (typeof fp === "string") fps[id] = fp;
  return { account: raw.account, fps };
}

/** A cloud record rebuilt into a drawing (id and symbol from the record), or null when it is not a valid one. */
export function drawingFromCloud(rec: unknown): Drawing | null {
  if (!isRecord(rec) || typeof rec.id !== "string" || typeof rec.symbol !== "string" || !isRecord(rec.data)) return null;
  return readDrawing({ ...rec.data, id: rec.id, symbol: rec.symbol });
}

export function drawingsFromCloud(records: unknown): Drawing[] {
  if (!Array.isArray(records)) return [];
  return records.map(drawingFromCloud).filter((d): d is Drawing => d !== null);
}

export const toCloud = (d: Drawing): CloudDrawing => ({ id: d.id, symbol: d.symbol, data: d });

const changedHere = (d: Drawing, fps: Fingerprints) => fps[d.id] !== fingerprint(d);

/**
 * The three-way merge of a full synchronisation: drawings changed here stay
 * as they are; an unchanged one takes the cloud's copy, or goes when the cloud
 * no longer has it; cloud drawings unknown here are added (those known but
 * gone here were deleted here and stay gone). The bookkeeping becomes the
 * cloud's list.
 */
export function mergeFull(local: readonly Drawing[], fps: Fingerprints, cloud: readonly Drawing[]): { drawings: Drawing[]; fps: Fingerprints } {
  const cloudById = new Map(cloud.map((d) => [d.id, d]));
  const localIds = new Set(local.map((d) => d.id));
  const drawings: Drawing[] = [];
  for (const d of local) {
    if (changedHere(d, fps)) drawings.push(d);
    else {
      const c = cloudById.get(d.id);
      if (c) drawings.push(fingerprint(c) === fps[d.id] ? d : c);
    }
  }
  for (const c of cloud) if (!localIds.has(c.id) && !(c.id in fps)) drawings.push(c);
  const next: Fingerprints = {};
  for (const c of cloud) next[c.id] = fingerprint(c);
  return { drawings, fps: next };
}

export interface Pending {
  upserts: Drawing[];
  deletes: string[];
  /** The upserts' fingerprints as computed when the push began. */
  fps: Fingerprints;
}

export function pendingChanges(local: readonly Drawing[], fps: Fingerprints): Pending {
  const out: Pending = { upserts: [], deletes: [], fps: {} };
  const ids = new Set<string>();
  for (const d of local) {
    ids.add(d.id);
    const fp = fingerprint(d);
    if (fps[d.id] !== fp) {
      out.upserts.push(d);
      out.fps[d.id] = fp;
    }
  }
  for (const id of Object.keys(fps)) if (!ids.has(id)) out.deletes.push(id);
  return out;
}

/** Drawings that are only unchanged cloud copies go when the binding ends. */
export function withoutCloudCopies(local: readonly Drawing[], fps: Fingerprints): Drawing[] {
  return local.filter((d) => changedHere(d, fps));
}

export const BATCH_MAX_ENTRIES = 150;
export const BATCH_MAX_BYTES = 600_000;

export interface Batch {
  deletes: string[];
  upserts: CloudDrawing[];
}

/**
 * Deletes first, then upserts; a batch closes at 150 entries, or before an
 * upsert that would take its estimated size over 600,000 when it already
 * holds something (so one huge drawing travels alone).
 */
export function makeBatches(deletes: readonly string[], upserts: readonly CloudDrawing[]): Batch[] {
  const out: Batch[] = [];
  let cur: Batch = { deletes: [], upserts: [] };
  let size = 0;
  const count = () => cur.deletes.length + cur.upserts.length;
  const close = () => {
    if (count()) out.push(cur);
    cur = { deletes: [], upserts: [] };
    size = 0;
  };
  for (const id of deletes) {
    if (count() === BATCH_MAX_ENTRIES) close();
    cur.deletes.push(id);
    size += id.length + 4;
  }
  for (const u of upserts) {
    const est = JSON.stringify(u.data).length + 64;
    if (count() === BATCH_MAX_ENTRIES || (count() > 0 && size + est > BATCH_MAX_BYTES)) close();
    cur.upserts.push(u);
    size += est;
  }
  close();
  return out;
}

export const RETRY_STEPS_MS = [5_000, 15_000, 60_000, 180_000] as const;

/** The wait before retry number `step` (0 first); it stays at the last step. */
export const retryDelay = (step: number) => RETRY_STEPS_MS[Math.min(step, RETRY_STEPS_MS.length - 1)];

export const PERIODIC_MS = 120_000;
export const PERIODIC_MIN_AGE_MS = 119_000;
export const PUSH_DELAY_MS = 1_500;
export const FOCUS_MIN_AGE_MS = 30_000;

export interface DrawingSyncStatus {
  account: string | null;
  syncing: boolean;
  pending: number;
  error: string | null;
  lastSyncedAt: number | null;
}

type Timer = ReturnType<typeof setTimeout>;

export interface DrawingSyncDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The window's drawings, and their replacement. */
  load(): Drawing[];
  save(list: Drawing[]): void;
  storage?: KeyValueStore;
  now?: () => number;
  visible?: () => boolean;
  onStatus?: (s: DrawingSyncStatus) => void;
  log?: (msg: string, err: unknown) => void;
}

/**
 * The drawing synchronisation of one window. Every piece of work is a step on
 * one chain, run in the order scheduled; a step whose binding changed while
 * it waited or while a call was out stops without effect.
 */
export class DrawingSync {
  private gen = 0;
  private account: string | null = null;
  private fps: Fingerprints = {};
  private chain: Promise<void> = Promise.resolve();
  private fullOk = false;
  private fullQueued = false;
  private lastFullAt = -Infinity;
  private retryStep = 0;
  private timers = new Set<Timer>();
  private pushTimer: Timer | undefined;
  private retryTimer: Timer | undefined;
  private periodic: ReturnType<typeof setInterval> | undefined;
  private status: DrawingSyncStatus = { account: null, syncing: false, pending: 0, error: null, lastSyncedAt: null };
  private readonly now: () => number;
  private readonly visible: () => boolean;

  constructor(private readonly deps: DrawingSyncDeps) {
    this.now = deps.now ?? Date.now;
    this.visible = deps.visible ?? (() => typeof document === "undefined" || document.visibilityState !== "hidden");
  }

  get current(): DrawingSyncStatus {
    return this.status;
  }

  private setStatus(p: Partial<DrawingSyncStatus>) {
    this.status = { ...this.status, ...p };
    this.deps.onStatus?.(this.status);
  }

  private store() {
    if (this.account !== null) writeJson(DRAWINGS_SYNC_KEY, { account: this.account, fps: this.fps }, this.deps.storage ?? defaultStorage());
  }

  private clearTimers() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.pushTimer = undefined;
    this.retryTimer = undefined;
    if (this.periodic) clearInterval(this.periodic);
    this.periodic = undefined;
  }

  private later(fn: () => void, ms: number): Timer {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
    return t;
  }

  /** Binds to the signed-in e-mail (null when signed out); a repeat of the same e-mail does nothing. */
  bind(email: string | null) {
    if (email === this.account && this.gen > 0) return;
    this.gen++;
    this.clearTimers();
    this.fullOk = false;
    this.fullQueued = false;
    this.lastFullAt = -Infinity;
    this.retryStep = 0;
    const storage = this.deps.storage ?? defaultStorage();
    const book = readBookkeeping(readJson(DRAWINGS_SYNC_KEY, storage));
    if (email === null || (book && book.account !== email)) {
      if (book) {
        const local = this.deps.load();
        const kept = withoutCloudCopies(local, book.fps);
        if (kept.length !== local.length) this.deps.save(kept);
        try {
          storage?.removeItem(DRAWINGS_SYNC_KEY);
        } catch {
          // an unwritable storage keeps its old bookkeeping; it belongs to another e-mail anyway
        }
      }
      this.fps = {};
    } else {
      this.fps = book ? book.fps : {};
    }
    this.account = email;
    this.setStatus({ account: email, syncing: false, pending: 0, error: null, lastSyncedAt: null });
    if (email === null) return;
    this.store();
    this.scheduleFull();
    this.periodic = setInterval(() => {
      if (this.visible() && this.now() - this.lastFullAt >= PERIODIC_MIN_AGE_MS) this.scheduleFull();
    }, PERIODIC_MS);
  }

  /** The window's drawings changed: a push follows 1.5 s after the last change. */
  changed() {
    if (this.account === null) return;
    this.setStatus({ pending: pendingChanges(this.deps.load(), this.fps).upserts.length });
    if (!this.fullOk) return;
    if (this.pushTimer) {
      clearTimeout(this.pushTimer);
      this.timers.delete(this.pushTimer);
    }
    this.pushTimer = this.later(() => {
      this.pushTimer = undefined;
      this.schedulePush();
    }, PUSH_DELAY_MS);
  }

  focused() {
    if (this.account === null || this.fullQueued) return;
    if (this.now() - this.lastFullAt >= FOCUS_MIN_AGE_MS) this.scheduleFull();
  }

  hidden() {
    if (this.account !== null && this.fullOk) this.schedulePush();
  }

  /** The user asked for a synchronisation: a full one at once, unless one is already waiting. */
  syncNow() {
    if (this.account === null || this.fullQueued) return;
    this.scheduleFull();
  }

  dispose() {
    this.gen++;
    this.clearTimers();
  }

  /** Resolves when every step scheduled so far has run (for tests and shutdown). */
  idle(): Promise<void> {
    return this.chain;
  }

  private enqueue(step: (gen: number) => Promise<void>) {
    const gen = this.gen;
    this.chain = this.chain.then(() => (gen === this.gen ? step(gen) : undefined)).catch((err) => this.deps.log?.("drawing sync step failed", err));
  }

  private scheduleFull() {
    this.fullQueued = true;
    this.enqueue((gen) => this.full(gen));
  }

  private schedulePush() {
    this.enqueue((gen) => this.push(gen));
  }

  private failed(gen: number, err: unknown) {
    if (gen !== this.gen) return;
    const text = err instanceof Error ? err.message : String(err);
    this.setStatus({ syncing: false, error: text });
    if (this.retryTimer) {
      clearTimeout(this.retryTimer);
      this.timers.delete(this.retryTimer);
    }
    const delay = retryDelay(this.retryStep);
    this.retryStep = Math.min(this.retryStep + 1, RETRY_STEPS_MS.length - 1);
    this.retryTimer = this.later(() => {
      this.retryTimer = undefined;
      if (this.fullOk) this.schedulePush();
      else this.scheduleFull();
    }, delay);
  }

  private async full(gen: number) {
    this.setStatus({ syncing: true });
    let records: unknown;
    try {
      records = await this.deps.invoke<unknown>("cloud_drawings");
    } catch (err) {
      this.failed(gen, err);
      return;
    } finally {
      if (gen === this.gen) this.fullQueued = false;
    }
    if (gen !== this.gen) return;
    const local = this.deps.load();
    const merged = mergeFull(local, this.fps, drawingsFromCloud(records));
    this.fps = merged.fps;
    // An unchanged list is not written back: another window may have written a newer one meanwhile.
    if (merged.drawings.length !== local.length || merged.drawings.some((d, i) => d !== local[i])) this.deps.save(merged.drawings);
    this.store();
    this.fullOk = true;
    this.lastFullAt = this.now();
    await this.push(gen);
  }

  private async push(gen: number) {
    const p = pendingChanges(this.deps.load(), this.fps);
    if (!p.upserts.length && !p.deletes.length) {
      this.retryStep = 0;
      this.setStatus({ syncing: false, pending: 0, error: null, lastSyncedAt: this.now() });
      return;
    }
    this.setStatus({ syncing: true, pending: p.upserts.length });
    for (const b of makeBatches(p.deletes, p.upserts.map(toCloud))) {
      try {
        await this.deps.invoke("cloud_sync_drawings", { upserts: b.upserts, deletes: b.deletes });
      } catch (err) {
        this.failed(gen, err);
        return;
      }
      if (gen !== this.gen) return;
      for (const id of b.deletes) delete this.fps[id];
      for (const u of b.upserts) this.fps[u.id] = p.fps[u.id];
      this.store();
    }
    this.retryStep = 0;
    this.setStatus({ syncing: false, pending: pendingChanges(this.deps.load(), this.fps).upserts.length, error: null, lastSyncedAt: this.now() });
  }
}
