import { describe, expect, it } from "vitest";
import { packBars } from "./bars";
import { createScanClient, type ScanWorker } from "./client";
import { answerScanRequest } from "./protocol";
import type { ScanInput, ScanResult } from "./scan";
import { demandZoneRows, ohlc } from "./testbars";

type Listener = (event: any) => void;

/** Stands in for a Worker: records what is posted and lets a test answer. */
class FakeWorker implements ScanWorker {
  posted: { message: { id: number; input: ScanInput }; transfer: Transferable[] }[] = [];
  terminated = false;
  private listeners = new Map<string, Set<Listener>>();

  postMessage(message: unknown, transfer: Transferable[]): void {
    this.posted.push({ message: message as { id: number; input: ScanInput }, transfer });
  }
  addEventListener(type: string, listener: Listener): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: Listener): void {
    this.listeners.get(type)?.delete(listener);
  }
  terminate(): void {
    this.terminated = true;
  }
  listenerCount(): number {
    let n = 0;
    for (const set of this.listeners.values()) n += set.size;
    return n;
  }
  emit(type: "message" | "error", event: unknown): void {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(event);
  }
  reply(data: unknown): void {
    this.emit("message", { data });
  }
}

function setup() {
  const workers: FakeWorker[] = [];
  const scan = createScanClient(() => {
    const w = new FakeWorker();
    workers.push(w);
    return w;
  });
  return { scan, workers };
}

function input(): ScanInput {
  return { entry: new Float64Array(10), htf: new Float64Array(5), bias: new Float64Array(5) };
}

const result = { report: { rr: 2 } } as unknown as ScanResult;

async function rejection(p: Promise<unknown>): Promise<Error> {
  try {
    await p;
  } catch (err) {
    return err as Error;
  }
  throw new Error("expected a rejection");
}

describe("scan client", () => {
  it("starts one worker lazily, numbers requests from 1 and hands over the three buffers", async () => {
    const { scan, workers } = setup();
    expect(workers).toHaveLength(0);
    const a = input();
    const first = scan(a);
    const second = scan(input());
    expect(workers).toHaveLength(1);
    const [w] = workers;
    expect(w.posted.map((p) => p.message.id)).toEqual([1, 2]);
    expect(w.posted[0].transfer).toEqual([a.entry.buffer, a.htf.buffer, a.bias.buffer]);

    w.reply({ id: 99, ok: true, result: {} }); // someone else's reply
    w.reply({ id: 2, ok: false, error: "Not enough bars to analyse: load more chart history." });
    w.reply({ id: 1, ok: true, result });
    await expect(first).resolves.toBe(result);
    expect((await rejection(second)).message).toBe("Not enough bars to analyse: load more chart history.");
    expect(w.listenerCount()).toBe(0);
    expect(w.terminated).toBe(false);
  });

  it("transfers a buffer shared by two series once", () => {
    const { scan, workers } = setup();
    const shared = new Float64Array(10);
    void scan({ entry: new Float64Array(10), htf: shared, bias: shared });
    expect(workers[0].posted[0].transfer).toHaveLength(2);
  });

  it("fails at once for a signal already cancelled, starting no worker", async () => {
    const { scan, workers } = setup();
    const ctl = new AbortController();
    ctl.abort();
    const err = await rejection(scan(input(), ctl.signal));
    expect([err.name, err.message]).toEqual(["AbortError", "Cancelled."]);
    expect(workers).toHaveLength(0);
  });

  it("cancelling during the run terminates the worker; the next request starts a new one", async () => {
    const { scan, workers } = setup();
    const ctl = new AbortController();
    const running = scan(input(), ctl.signal);
    const other = scan(input());
    ctl.abort();
    const err = await rejection(running);
    expect([err.name, err.message]).toEqual(["AbortError", "Cancelled."]);
    expect(workers[0].terminated).toBe(true);
    // A request that shared the stopped worker does not wait for ever.
    expect((await rejection(other)).message).toMatch(/^Analysis failed: /);
    expect(workers[0].listenerCount()).toBe(0);

    void scan(input());
    expect(workers).toHaveLength(2);
    expect(workers[1].posted[0].message.id).toBe(3);
  });

  it.each([
    ["the error's message", { message: "boom" }, "Analysis failed: boom"],
    ["a fallback without one", {}, "Analysis failed: worker error"],
  ])("a worker error fails with %s and replaces the worker", async (_label, event, text) => {
    const { scan, workers } = setup();
    const running = scan(input());
    workers[0].emit("error", event);
    expect((await rejection(running)).message).toBe(text);
    expect(workers[0].terminated).toBe(true);
    void scan(input());
    expect(workers).toHaveLength(2);
  });

  it("a worker that cannot start fails the request", async () => {
    const scan = createScanClient(() => {
      throw new Error("blocked by policy");
    });
    expect((await rejection(scan(input()))).message).toBe("Analysis failed: blocked by policy");
  });
});

describe("worker replies", () => {
  const enough = () => packBars(ohlc([...demandZoneRows(), ...demandZoneRows(), ...demandZoneRows()]));
  it.each([
    ["a scan", { id: 4, input: { setups: [], entry: enough(), htf: new Float64Array(0), bias: new Float64Array(0) } }, { id: 4, ok: true }],
    ["too few bars", { id: 5, input: { entry: packBars(ohlc(demandZoneRows())), htf: new Float64Array(0), bias: new Float64Array(0) } },
      { id: 5, ok: false, error: "Not enough bars to analyse: load more chart history." }],
    ["no input", { id: 6 }, { id: 6, ok: false, error: "The scan request carries no input." }],
    ["a bar list that is no packed array", { id: 7, input: { entry: [1, 2, 3] } }, { id: 7, ok: false, error: "The entry bars must be a packed array of numbers." }],
    ["too few bars before a bad reward-to-risk", { id: 8, input: { rr: 0, entry: new Float64Array(0) } }, { id: 8, ok: false, error: "Not enough bars to analyse: load more chart history." }],
    ["a reward-to-risk of 0", { id: 9, input: { rr: 0, entry: enough() } }, { id: 9, ok: false, error: "The reward-to-risk multiple must be above 0." }],
  ])("answer %s with exactly one reply carrying its id", (_label, request, expected) => {
    expect(answerScanRequest(request)).toMatchObject(expected);
  });

  it("turns a thrown value that is no Error into text", () => {
    const reply = answerScanRequest({ id: 1, get input(): never { throw "plain text"; } });
    expect(reply).toEqual({ id: 1, ok: false, error: "plain text" });
  });
});
