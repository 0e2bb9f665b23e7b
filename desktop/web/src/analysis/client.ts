// The page's side of the scan worker: one lazily started worker, requests
// matched to replies by id, the bar buffers handed over instead of copied.
import type { ScanReply } from "./protocol";
import type { ScanInput, ScanResult } from "./scan";
import { cancelledError } from "../contract/cancel";

/** The part of a Worker the client uses, so tests can hand in a fake one. */
export interface ScanWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
  removeEventListener(type: "message", listener: (event: MessageEvent) => void): void;
  removeEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
  terminate(): void;
}

export type ScanFn = (input: ScanInput, signal?: AbortSignal) => Promise<ScanResult>;

export function createScanClient(startWorker: () => ScanWorker): ScanFn {
  let worker: ScanWorker | null = null;
  let lastId = 0;
  // Requests waiting on the current worker: stopping it must fail them all,
  // or one cancelled request would leave the others waiting for ever.
  const waiting = new Set<(reason: Error) => void>();

  /** Terminates and forgets a worker, failing every request still waiting on it. */
  function stop(w: ScanWorker, reason: Error) {
    w.terminate();
    if (worker === w) worker = null;
    for (const fail of [...waiting]) fail(reason);
  }

  return (input, signal) => {
    if (signal?.aborted) return Promise.reject(cancelledError());
    let w: ScanWorker;
    try {
      w = worker ??= startWorker();
    } catch (err) {
      return Promise.reject(new Error(`Analysis failed: ${err instanceof Error ? err.message : String(err)}`));
    }
    const id = ++lastId;
    return new Promise<ScanResult>((resolve, reject) => {
      const cleanup = () => {
        w.removeEventListener("message", onMessage);
        w.removeEventListener("error", onError);
        signal?.removeEventListener("abort", onAbort);
        waiting.delete(fail);
      };
      const fail = (reason: Error) => {
        cleanup();
        reject(reason);
      };
      const onMessage = (event: MessageEvent) => {
        const reply = event.data as ScanReply | undefined;
        if (!reply || reply.id !== id) return;
        cleanup();
        if (reply.ok) resolve(reply.result);
        else reject(new Error(reply.error));
      };
      const onError = (event: ErrorEvent) => {
        stop(w, new Error(`Analysis failed: ${event.message || "worker error"}`));
      };
      const onAbort = () => {
        fail(cancelledError());
        stop(w, new Error("Analysis failed: the analysis worker was stopped"));
      };
      w.addEventListener("message", onMessage);
      w.addEventListener("error", onError);
      signal?.addEventListener("abort", onAbort, { once: true });
      waiting.add(fail);
      const buffers = new Set<ArrayBufferLike>();
      for (const bars of [input.entry, input.htf, input.bias]) if (bars) buffers.add(bars.buffer);
      try {
        w.postMessage({ id, input }, [...buffers] as Transferable[]);
      } catch (err) {
        fail(err instanceof Error ? err : new Error(String(err)));
      }
    });
  };
}

/**
 * The application's scan: a module worker built from ./worker.ts, which the
 * build emits as one self-contained script under /assets/.
 */
export const scanChart: ScanFn = createScanClient(
  () => new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "vantorix-ai-analyst" }),
);
