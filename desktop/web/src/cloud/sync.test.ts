import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readDrawing, type Drawing } from "../drawings/model";
import { canonicalJson, cyrb53, fingerprint } from "../contract/fingerprint";
import {
  DRAWINGS_SYNC_KEY,
  DrawingSync,
  makeBatches,
  mergeFull,
  pendingChanges,
  retryDelay,
  toCloud,
  type Fingerprints,
} from "./drawingSync";

const mk = (id: string, price = 1, extra: Record<string, unknown> = {}): Drawing =>
  readDrawing({ id, symbol: "EURUSD", tool: "HLINE", createdTimeframe: "H1", p1: { time: 1_700_000_000, price }, ...extra })!;
const fpsOf = (...ds: Drawing[]): Fingerprints => Object.fromEntries(ds.map((d) => [d.id, fingerprint(d)]));
const ids = (ds: readonly Drawing[]) => ds.map((d) => d.id).sort();

class MemStore {
  m = new Map<string, string>();
  getItem = (k: string) => this.m.get(k) ?? null;
  setItem = (k: string, v: string) => void this.m.set(k, v);
  removeItem = (k: string) => void this.m.delete(k);
}

describe("fingerprints", () => {
  it.each([
    ["a", 7929297801672961],
    ["b", 8684336938537663],
    ["revenge", 4051478007546757],
    ["revenue", 8309097637345594],
  ])("cyrb53(%s) is the published value", (s, v) => expect(cyrb53(s)).toBe(v));

  it("canonical JSON sorts keys at every depth and leaves undefined out", () => {
    expect(canonicalJson({ b: 1, a: { d: [3, { z: 1, y: undefined }], c: null }, u: undefined })).toBe('{"a":{"c":null,"d":[3,{"z":1}]},"b":1}');
    expect(fingerprint({ x: 1, y: [1, 2] })).toBe(fingerprint({ y: [1, 2], x: 1 }));
    expect(fingerprint({ y: [1, 2] })).not.toBe(fingerprint({ y: [2, 1] }));
    expect(fingerprint({ a: 1 })).toBe(cyrb53('{"a":1}').toString(36));
  });
});

describe("the full synchronisation's merge", () => {
  const base = mk("same");
  const edited = mk("same", 2);
  const cloudNewer = mk("same", 3);
  // [case, local, bookkeeping, cloud, expected drawings (id:price)]
  const cases: [string, Drawing[], Drawing[], Drawing[], string[]][] = [
    ["unchanged here takes the cloud's copy", [base], [base], [cloudNewer], ["same:3"]],
    ["changed here stays, whatever the cloud has", [edited], [base], [cloudNewer], ["same:2"]],
    ["unchanged here and gone from the cloud goes", [base], [base], [], []],
    ["new here (no bookkeeping) stays", [edited], [], [], ["same:2"]],
    ["cloud drawing unknown here is added", [], [], [cloudNewer], ["same:3"]],
    ["cloud drawing deleted here is not brought back", [], [base], [cloudNewer], []],
  ];
  it.each(cases)("%s", (_name, local, book, cloud, want) => {
    const r = mergeFull(local, fpsOf(...book), cloud);
    expect(r.drawings.map((d) => `${d.id}:${d.p1.price}`)).toEqual(want);
    expect(r.fps).toEqual(fpsOf(...cloud));
  });

  it("after the merge the push sends exactly the local edits and deletions", () => {
    const a = mk("a"), b = mk("b"), c = mk("c");
    const merged = mergeFull([mk("a", 9), c], fpsOf(a, b, c), [a, b, c]);
    const p = pendingChanges(merged.drawings, merged.fps);
    expect(ids(p.upserts)).toEqual(["a"]);
    expect(p.deletes).toEqual(["b"]);
  });
});

describe("batches", () => {
  const ups = (n: number, size = 10) => Array.from({ length: n }, (_, i) => toCloud(mk(`d${i}`, 1, { style: { label: "x".repeat(size) } })));
  it.each([
    ["151 upserts go in two calls", 0, ups(151), [150, 1]],
    ["deletes come first and count toward the 150", 149, ups(2), [150, 1]],
    ["nothing gives no call", 0, [], []],
  ])("%s", (_n, dels, upserts, sizes) => {
    const deletes = Array.from({ length: dels as number }, (_, i) => `x${i}`);
    const b = makeBatches(deletes, upserts as ReturnType<typeof ups>);
    expect(b.map((x) => x.deletes.length + x.upserts.length)).toEqual(sizes);
    expect(b.flatMap((x) => x.deletes)).toEqual(deletes);
  });

  it("a drawing whose JSON is over 600,000 characters travels alone", () => {
    const big = ups(1, 600_001)[0];
    const b = makeBatches(["gone"], [...ups(2), big, ...ups(1)]);
    expect(b.map((x) => x.upserts.length)).toEqual([2, 1, 1]);
    expect(b[1].upserts[0]).toBe(big);
    expect(b[0].deletes).toEqual(["gone"]);
  });

  it("closes before the upsert that would pass 600,000 bytes", () => {
    const half = ups(3, 299_900);
    expect(makeBatches([], half).map((x) => x.upserts.length)).toEqual([1, 1, 1]);
    expect(makeBatches([], ups(3, 199_000)).map((x) => x.upserts.length)).toEqual([2, 1]);
  });
});

it.each([
  [0, 5_000],
  [1, 15_000],
  [2, 60_000],
  [3, 180_000],
  [9, 180_000],
])("retry step %i waits %i ms", (step, ms) => expect(retryDelay(step)).toBe(ms));

describe("the synchronisation of a window", () => {
  let storage: MemStore;
  let list: Drawing[];
  let cloud: Map<string, Drawing>;
  let calls: { cmd: string; args: any }[];
  let failNext: number;
  let gate: Promise<void> | null;

  const make = () =>
    new DrawingSync({
      storage,
      load: () => list,
      save: (l) => (list = l),
      visible: () => true,
      invoke: async <T,>(cmd: string, args: any = {}) => {
        calls.push({ cmd, args });
        if (gate) await gate;
        if (failNext > 0) {
          failNext--;
          throw new Error("Cloud API error (503): busy");
        }
        if (cmd === "cloud_drawings") return [...cloud.values()].map(toCloud) as T;
        for (const id of args.deletes) cloud.delete(id);
        for (const u of args.upserts) cloud.set(u.id, u.data);
        return null as T;
      },
    });

  beforeEach(() => {
    vi.useFakeTimers();
    storage = new MemStore();
    list = [];
    cloud = new Map();
    calls = [];
    failNext = 0;
    gate = null;
  });
  afterEach(() => vi.useRealTimers());

  it("signing in uploads local drawings; signing out removes only the unchanged cloud copies", async () => {
    const s = make();
    list = [mk("a"), mk("b")];
    s.bind("me@x.io");
    await s.idle();
    expect([...cloud.keys()].sort()).toEqual(["a", "b"]);
    expect(JSON.parse(storage.getItem(DRAWINGS_SYNC_KEY)!).account).toBe("me@x.io");
    list = [mk("a", 5), list[1]];
    s.bind(null);
    expect(ids(list)).toEqual(["a"]);
    expect(storage.getItem(DRAWINGS_SYNC_KEY)).toBeNull();
  });

  it("a local deletion while signed in is sent as a delete 1.5 s after the change", async () => {
    const s = make();
    list = [mk("a"), mk("b")];
    s.bind("me@x.io");
    await s.idle();
    list = [list[0]];
    s.changed();
    await vi.advanceTimersByTimeAsync(1_400);
    expect(calls.filter((c) => c.cmd === "cloud_sync_drawings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    await s.idle();
    expect(calls.at(-1)!.args).toEqual({ upserts: [], deletes: ["b"] });
    expect([...cloud.keys()]).toEqual(["a"]);
  });

  it("a failed first synchronisation retries as a full one after 5 s, then 15 s", async () => {
    const s = make();
    failNext = 2;
    cloud.set("c", mk("c"));
    s.bind("me@x.io");
    await s.idle();
    expect(s.current.error).toBe("Cloud API error (503): busy");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await s.idle();
    expect(calls.map((c) => c.cmd)).toEqual(["cloud_drawings", "cloud_drawings"]);
    await vi.advanceTimersByTimeAsync(15_000);
    await s.idle();
    expect(ids(list)).toEqual(["c"]);
    expect(s.current.error).toBeNull();
  });

  it("a reply that arrives after the binding changed is dropped", async () => {
    const s = make();
    let open!: () => void;
    gate = new Promise((r) => (open = r));
    cloud.set("theirs", mk("theirs"));
    s.bind("first@x.io");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.cmd)).toEqual(["cloud_drawings"]);
    s.bind(null);
    open();
    await s.idle();
    expect(list).toEqual([]);
    expect(storage.getItem(DRAWINGS_SYNC_KEY)).toBeNull();
    expect(calls).toHaveLength(1);
  });

  it("the bookkeeping of another e-mail is not taken over", async () => {
    const a = mk("a");
    storage.setItem(DRAWINGS_SYNC_KEY, JSON.stringify({ account: "old@x.io", fps: fpsOf(a) }));
    list = [a, mk("mine")];
    const s = make();
    s.bind("new@x.io");
    await s.idle();
    expect(ids(list)).toEqual(["mine"]);
    expect([...cloud.keys()]).toEqual(["mine"]);
  });
});
