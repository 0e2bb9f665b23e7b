// Starts the window's journal procedures: in the main window the automatic
// screenshots, and the backtest notes that follow their session to the cloud
// or out of it.
import type { WindowRole } from "../contract/roles";
import { terminal } from "../store/window";
import { backtest } from "../backtest/window";
import { readSession } from "../backtest/sessions";
import { boundEmail } from "../cloud/start";
import { deleteSessionJournal, syncSessionNotes } from "./backtestJournal";
import { startCaptures } from "./captureRunner";

/** The notes of a backtest session go with its cloud copy once it has one. */
export function syncBacktestNotes(session: string) {
  return syncSessionNotes(session, {
    invoke: (cmd, args) => terminal.getState().invoke(cmd, args),
    signedIn: () => boundEmail(terminal.getState().cloudStatus) !== null,
    uploaded: (id) => readSession(id)?.savedAt != null || backtest.getState().cloudSessions.some((c) => c.id === id),
    log: (m, e) => console.warn(m, e),
  });
}

export function startJournal(role: WindowRole): () => void {
  if (role.kind !== "main") return () => {};
  const stops: (() => void)[] = [];
  stops.push(startCaptures());
  // After an upload a session's notes follow it; a deleted session takes its notes and screenshots along.
  stops.push(
    backtest.subscribe((s, prev) => {
      if (s.sessions === prev.sessions) return;
      const before = new Map(prev.sessions.map((x) => [x.id, x]));
      const now = new Set(s.sessions.map((x) => x.id));
      for (const x of s.sessions) {
        const old = before.get(x.id);
        if (x.savedAt !== null && x.savedAt === x.updatedAt && old?.savedAt !== x.savedAt) void syncBacktestNotes(x.id);
      }
      for (const id of before.keys()) if (!now.has(id) && readSession(id) === null) void deleteSessionJournal(id).catch((e) => console.warn("Backtest journal not deleted:", e));
    }),
  );
  return () => {
    for (const s of stops) s();
  };
}
