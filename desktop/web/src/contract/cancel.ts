// A cancelled wait (a scan, a history load) fails with an AbortError, so that
// any caller tells a cancel from a failure the same way.

export const CANCELLED = "Cancelled.";

export function cancelledError(): Error {
  const err = new Error(CANCELLED);
  err.name = "AbortError";
  return err;
}

export function isCancelled(err: unknown): boolean {
  return err instanceof Error && err.name === "AbortError";
}
