// The messages between the page and the scan worker.
import type { ScanInput, ScanResult } from "./scan";
import { runScan } from "./scan";

export interface ScanRequest {
  id: number;
  input: ScanInput;
}

export type ScanReply = { id: number; ok: true; result: ScanResult } | { id: number; ok: false; error: string };

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Every failure inside the scan becomes an error reply; the worker stays usable. */
export function answerScanRequest(data: unknown): ScanReply {
  const id = data && typeof data === "object" ? (data as { id?: unknown }).id : undefined;
  const replyId = typeof id === "number" ? id : -1;
  try {
    return { id: replyId, ok: true, result: runScan((data as ScanRequest).input) };
  } catch (err) {
    return { id: replyId, ok: false, error: failureText(err) };
  }
}
