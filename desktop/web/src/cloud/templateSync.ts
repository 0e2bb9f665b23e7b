// Drawing style templates in step with the cloud. The store in local storage
// is shared by the windows; each window keeps its own binding and sends the
// user's own changes made in it.
import { isRecord } from "../contract/storage";
import { isDrawingTool, type DrawingStyle, type DrawingTool } from "../drawings/model";
import { withoutLabel, type Templates, type ToolTemplates } from "../drawings/edit";
import { retryDelay, RETRY_STEPS_MS } from "./drawingSync";
import { canonicalJson } from "../contract/fingerprint";

export type TemplateKind = "template" | "default";

export interface TemplateRecord {
  tool: DrawingTool;
  kind: TemplateKind;
  name: string;
  style: Partial<DrawingStyle>;
}

export interface TemplateKey {
  tool: DrawingTool;
  kind: TemplateKind;
  name: string;
}

const keyOf = (k: TemplateKey) => `${k.tool}|${k.kind}|${k.name}`;

/** The cloud's records that count: a template tool, a known kind and a style object. */
export function readTemplateRecords(v: unknown): TemplateRecord[] {
  if (!Array.isArray(v)) return [];
  const out: TemplateRecord[] = [];
  for (const r of v) {
    if (!isRecord(r) || !isDrawingTool(r.tool) || (r.kind !== "template" && r.kind !== "default") || !isRecord(r.style)) continue;
    out.push({ tool: r.tool, kind: r.kind, name: r.kind === "default" ? "" : typeof r.name === "string" ? r.name : "", style: r.style as Partial<DrawingStyle> });
  }
  return out;
}

export type TemplateEntry = TemplateRecord & { account: string | null; pending: boolean };

/** Every entry of the store as a record, with the account it was made under (null: signed out) and whether its save is still owed. */
export function templateEntries(t: Templates): TemplateEntry[] {
  const out: TemplateEntry[] = [];
  for (const [tool, e] of Object.entries(t) as [DrawingTool, ToolTemplates][]) {
    for (const s of e.saved) out.push({ tool, kind: "template", name: s.name, style: withoutLabel(s.style), account: s.account, pending: s.pending === true });
    if (e.defaultStyle) out.push({ tool, kind: "default", name: "", style: withoutLabel(e.defaultStyle), account: e.defaultAccount ?? null, pending: e.defaultPending === true });
  }
  return out;
}

const toRecord = ({ tool, kind, name, style }: TemplateEntry): TemplateRecord => ({ tool, kind, name, style });

/**
 * What a synchronisation bound to `account` uploads: entries made while signed
 * out that the cloud lacks (by tool, kind and name), and this account's saves
 * that failed, whatever the cloud holds (the cloud may hold the version they
 * replaced).
 */
export function uploadsFor(local: Templates, cloud: readonly TemplateRecord[], account: string): TemplateRecord[] {
  const have = new Set(cloud.map(keyOf));
  return templateEntries(local)
    .filter((e) => (e.account === null && !have.has(keyOf(e))) || (e.pending && e.account === account))
    .map(toRecord);
}

/**
 * The store with the entry of this key marked as owed to the cloud, or no
 * longer owed, when it still holds the style that was sent (a newer style
 * has its own save under way).
 */
export function markPending(t: Templates, r: TemplateRecord, owed = true): Templates {
  const e = t[r.tool];
  if (!e) return t;
  const same = (style: Partial<DrawingStyle> | undefined) => style !== undefined && canonicalJson(withoutLabel(style)) === canonicalJson(r.style);
  if (r.kind === "default") {
    if (!same(e.defaultStyle) || (e.defaultPending === true) === owed) return t;
    const { defaultPending: _p, ...rest } = e;
    return { ...t, [r.tool]: owed ? { ...rest, defaultPending: true } : rest };
  }
  const at = e.saved.findIndex((s) => s.name === r.name && same(s.style));
  if (at < 0 || (e.saved[at].pending === true) === owed) return t;
  const { pending: _p, ...entry } = e.saved[at];
  const saved = e.saved.map((s, i) => (i === at ? (owed ? { ...entry, pending: true as const } : entry) : s));
  return { ...t, [r.tool]: { ...e, saved } };
}

const owes = (t: Templates, account: string) => templateEntries(t).some((e) => e.pending && e.account === account);

/** The store rebuilt from records, every entry attributed to the account. */
export function buildTemplates(records: readonly TemplateRecord[], account: string): Templates {
  const out: Templates = {};
  for (const r of records) {
    const e = (out[r.tool] ??= { saved: [] });
    if (r.kind === "default") {
      e.defaultStyle = r.style;
      e.defaultAccount = account;
    } else if (r.name.trim()) {
      e.saved = [...e.saved.filter((s) => s.name !== r.name), { name: r.name, style: r.style, account }];
    }
  }
  for (const e of Object.values(out)) e!.saved.sort((a, b) => a.name.localeCompare(b.name));
  return out;
}

/** What the user changed between two states of the store: the records to save and the keys to delete. */
export function templateChanges(before: Templates, after: Templates): { saves: TemplateRecord[]; deletes: TemplateKey[] } {
  const a = new Map(templateEntries(before).map((e) => [keyOf(e), e]));
  const b = new Map(templateEntries(after).map((e) => [keyOf(e), e]));
  const saves: TemplateRecord[] = [];
  const deletes: TemplateKey[] = [];
  for (const [k, e] of b) {
    const old = a.get(k);
    if (!old || canonicalJson(old.style) !== canonicalJson(e.style)) saves.push({ tool: e.tool, kind: e.kind, name: e.name, style: e.style });
  }
  for (const [k, e] of a) if (!b.has(k)) deletes.push({ tool: e.tool, kind: e.kind, name: e.name });
  return { saves, deletes };
}

/**
 * The rebuilt store with the entries changed locally meanwhile kept as they
 * are here, and another account's saves still owed to its cloud kept until
 * that account is bound again (unless this account has the same template).
 */
export function keepLocal(rebuilt: Templates, local: Templates, changed: ReadonlySet<string>, account: string): Templates {
  const rebuiltKeys = new Set(templateEntries(rebuilt).map(keyOf));
  const kept = templateEntries(local).filter((e) => changed.has(keyOf(e)) || (e.pending && e.account !== null && e.account !== account && !rebuiltKeys.has(keyOf(e))));
  if (!kept.length) return rebuilt;
  const records = templateEntries(rebuilt).filter((e) => !changed.has(keyOf(e)));
  const out: Templates = {};
  for (const e of [...records, ...kept]) {
    const t = (out[e.tool] ??= { saved: [] });
    if (e.kind === "default") {
      t.defaultStyle = e.style;
      t.defaultAccount = e.account;
      if (e.pending) t.defaultPending = true;
    } else t.saved.push({ name: e.name, style: e.style, account: e.account, ...(e.pending ? { pending: true as const } : {}) });
  }
  for (const e of Object.values(out)) e!.saved.sort((x, y) => x.name.localeCompare(y.name));
  return out;
}

/** The keys whose entry (style, account or mark) is not the same in the two states of the store. */
function differingKeys(a: Templates, b: Templates): string[] {
  const text = (t: Templates) => new Map(templateEntries(t).map((e) => [keyOf(e), canonicalJson(e)]));
  const x = text(a);
  const y = text(b);
  return [...new Set([...x.keys(), ...y.keys()])].filter((k) => x.get(k) !== y.get(k));
}

export const templateKey = keyOf;

export interface TemplateSyncStatus {
  account: string | null;
  syncing: boolean;
  error: string | null;
}

export const MENU_RESYNC_MIN_AGE_MS = 30_000;

export interface TemplateSyncDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  load(): Templates;
  save(t: Templates): void;
  now?: () => number;
  onStatus?: (s: TemplateSyncStatus) => void;
}

export class TemplateSync {
  private gen = 0;
  private account: string | null = null;
  private running = false;
  private lastAt = -Infinity;
  private changedMeanwhile = new Set<string>();
  private retryStep = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private status: TemplateSyncStatus = { account: null, syncing: false, error: null };
  private readonly now: () => number;

  constructor(private readonly deps: TemplateSyncDeps) {
    this.now = deps.now ?? Date.now;
  }

  get current() {
    return this.status;
  }

  private setStatus(p: Partial<TemplateSyncStatus>) {
    this.status = { ...this.status, ...p };
    this.deps.onStatus?.(this.status);
  }

  bind(email: string | null): Promise<void> {
    if (email === this.account && this.gen > 0) return Promise.resolve();
    this.gen++;
    this.stopRetry();
    this.account = email;
    this.lastAt = -Infinity;
    this.running = false;
    this.setStatus({ account: email, syncing: false, error: null });
    return email === null ? Promise.resolve() : this.sync();
  }

  /** The template menu opened: synchronise again when the last one is 30 s old. */
  menuOpened(): Promise<void> {
    if (this.account === null || this.running || this.now() - this.lastAt < MENU_RESYNC_MIN_AGE_MS) return Promise.resolve();
    return this.sync();
  }

  dispose() {
    this.gen++;
    this.stopRetry();
  }

  private stopRetry() {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.retryStep = 0;
  }

  /**
   * Saves the cloud has not taken are sent again by a synchronisation, on the
   * drawings' back-off steps, until one gets through (or the binding changes;
   * the next binding to that account sends them too).
   */
  private retryOwed(account: string) {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    if (!owes(this.deps.load(), account)) return;
    const gen = this.gen;
    const delay = retryDelay(this.retryStep);
    this.retryStep = Math.min(this.retryStep + 1, RETRY_STEPS_MS.length - 1);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      if (gen !== this.gen) return;
      if (this.running) this.retryOwed(account);
      else void this.sync();
    }, delay);
  }

  async sync(): Promise<void> {
    const gen = this.gen;
    const account = this.account;
    if (account === null) return;
    this.running = true;
    this.changedMeanwhile = new Set();
    const atStart = this.deps.load();
    this.setStatus({ syncing: true });
    try {
      const cloud = readTemplateRecords(await this.deps.invoke("cloud_drawing_templates"));
      if (gen !== this.gen) return;
      const uploads = uploadsFor(this.deps.load(), cloud, account);
      for (const u of uploads) {
        await this.deps.invoke("cloud_save_drawing_template", { template: u });
        if (gen !== this.gen) return;
      }
      const rebuilt = buildTemplates([...cloud, ...uploads], account);
      // The store is shared by the windows: what another window changed in
      // it meanwhile (its save may still be out) is as local as our own.
      const local = this.deps.load();
      const changed = new Set([...this.changedMeanwhile, ...differingKeys(atStart, local)]);
      this.deps.save(keepLocal(rebuilt, local, changed, account));
      this.lastAt = this.now();
      this.setStatus({ syncing: false, error: null });
      // A save that failed while this ran is still owed.
      this.retryStep = 0;
      this.retryOwed(account);
    } catch (e) {
      if (gen === this.gen) {
        this.setStatus({ syncing: false, error: e instanceof Error ? e.message : String(e) });
        this.retryOwed(account);
      }
    } finally {
      if (gen === this.gen) this.running = false;
    }
  }

  /** The user changed the store in this window: the change goes to the cloud when bound. */
  async userChanged(before: Templates, after: Templates): Promise<void> {
    const { saves, deletes } = templateChanges(before, after);
    if (this.running) for (const k of [...saves, ...deletes]) this.changedMeanwhile.add(keyOf(k));
    const account = this.account;
    if (account === null) return;
    const gen = this.gen;
    let sent = 0;
    try {
      for (const s of saves) {
        await this.deps.invoke("cloud_save_drawing_template", { template: s });
        sent++;
        // The cloud has it, whatever the binding is now: no longer owed.
        const t = this.deps.load();
        const settled = markPending(t, s, false);
        if (settled !== t) this.deps.save(settled);
      }
      for (const d of deletes) await this.deps.invoke("cloud_delete_drawing_template", { tool: d.tool, kind: d.kind, name: d.name });
      if (gen === this.gen && (saves.length || deletes.length)) this.setStatus({ error: null });
    } catch (e) {
      // The failed save and those behind it stay owed to the cloud, kept in
      // the store until a synchronisation gets them through; without the
      // mark (a rebuild may have cleared it meanwhile), the next rebuild
      // from the cloud's list would drop them.
      const t = this.deps.load();
      const owed = saves.slice(sent).reduce((acc, r) => markPending(acc, r), t);
      if (owed !== t) this.deps.save(owed);
      if (gen === this.gen) {
        this.setStatus({ error: e instanceof Error ? e.message : String(e) });
        this.retryOwed(account);
      }
    }
  }
}
