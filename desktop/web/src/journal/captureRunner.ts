// The main window's automatic journal screenshots of live and backtest
// trades. A capture never interrupts trading: a failure is only logged.
import { terminal } from "../store/window";
import { backtest } from "../backtest/window";
import { canvasEncoder, encodeForJournal } from "./imageEncode";
import { framedChart } from "./chartImage";
import { shotStore, announceJournalChange, type Scope } from "./shots";
import {
  BACKTEST_CLOSE_DELAY_MS,
  BACKTEST_OPEN_DELAY_MS,
  IDLE_TIMEOUT_MS,
  LIVE_CLOSE_DELAY_MS,
  LIVE_OPEN_DELAY_MS,
  PositionWatch,
  autoCaptureOn,
  positionChanges,
} from "./autoCapture";
import { boundEmail } from "../cloud/start";

interface Capture {
  scope: Scope;
  owner: string;
  id: number;
  symbol: string;
  kind: "entry" | "exit";
  note: string;
}

const idle = (fn: () => void) => {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (w.requestIdleCallback) w.requestIdleCallback(fn, { timeout: IDLE_TIMEOUT_MS });
  else setTimeout(fn, 0);
};

export function startCaptures(): () => void {
  let chain: Promise<void> = Promise.resolve();
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const take = (c: Capture) => {
    chain = chain.then(async () => {
      try {
        const st = terminal.getState();
        if (st.activeSymbol !== c.symbol) return;
        const canvas = framedChart(st.activeSymbol, st.timeframe, c.note);
        if (!canvas) throw new Error("The chart is not ready yet");
        const image = await encodeForJournal(canvas.width, canvas.height, canvasEncoder(canvas, canvas.width, canvas.height));
        await shotStore().save({ scope: c.scope, owner: c.owner, positionId: c.id, kind: c.kind, image });
        announceJournalChange();
      } catch (err) {
        console.warn("Journal screenshot not saved:", err);
      }
    });
  };
  const later = (c: Capture, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      // the symbol is checked when the delay is over, and the chart taken once the page is idle
      if (terminal.getState().activeSymbol === c.symbol) idle(() => take(c));
    }, ms);
    timers.add(t);
  };

  // Live trades.
  const watch = new PositionWatch();
  let firstList = false;
  let lastPositions = terminal.getState().positions;
  const offLive = terminal.subscribe((s, prev) => {
    const login = s.bridgeStatus.mt5Connected ? s.bridgeStatus.accountLogin : null;
    const prevLogin = prev.bridgeStatus.mt5Connected ? prev.bridgeStatus.accountLogin : null;
    if (login !== prevLogin) {
      watch.connected(login, Date.now());
      firstList = true;
    }
    if (s.positions === prev.positions) return;
    const before = lastPositions;
    lastPositions = s.positions;
    const c = watch.update(s.positions, Date.now(), firstList);
    firstList = false;
    if (!c || login === null) return;
    if (!autoCaptureOn() || !boundEmail(s.cloudStatus) || backtest.getState().replay.phase !== "off") return;
    for (const t of c.opened) {
      const p = s.positions.find((x) => x.ticket === t)!;
      later({ scope: "live", owner: String(login), id: t, symbol: p.symbol, kind: "entry", note: `Entry #${t}` }, LIVE_OPEN_DELAY_MS);
    }
    for (const t of c.closed) {
      const p = before.find((x) => x.ticket === t);
      if (p) later({ scope: "live", owner: String(login), id: t, symbol: p.symbol, kind: "exit", note: `Exit #${t}` }, LIVE_CLOSE_DELAY_MS);
    }
  });

  // Backtest trades of the running session.
  const offBacktest = backtest.subscribe((s, prev) => {
    const a = s.account;
    const b = prev.account;
    if (!a || !b || a.positions === b.positions || !s.session || s.session.id !== prev.session?.id || !autoCaptureOn()) return;
    const session = s.session;
    const c = positionChanges(b.positions.map((p) => ({ ticket: p.id })), a.positions.map((p) => ({ ticket: p.id })));
    for (const id of c.opened) later({ scope: "backtest", owner: session.id, id, symbol: session.symbol, kind: "entry", note: `Entry #${id} · Backtest` }, BACKTEST_OPEN_DELAY_MS);
    for (const id of c.closed) later({ scope: "backtest", owner: session.id, id, symbol: session.symbol, kind: "exit", note: `Exit #${id} · Backtest` }, BACKTEST_CLOSE_DELAY_MS);
  });

  return () => {
    offLive();
    offBacktest();
    for (const t of timers) clearTimeout(t);
    timers.clear();
  };
}
