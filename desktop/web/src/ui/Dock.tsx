import { useCallback, useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { ExternalLink, RefreshCw } from "lucide-react";
import { useTerminal, terminal } from "../store/window";
import { openPanelWindow, errorText } from "../shell/windows";
import { PANEL_KEYS, PANEL_TITLES, type PanelKey } from "../contract/roles";
import { clampDockHeight, readDockLayout, writeJson, DOCK_LAYOUT_KEY } from "../contract/storage";
import { netColor, plusMinusDollars } from "../contract/format";
import { ackText, requestId } from "../contract/register";
import { PanelBody } from "./panels/PanelBody";
import { useBacktest } from "../backtest/window";
import { positionRows } from "../backtest/account";
import { Dialog } from "../kit/Dialog";
import { ORDER_PREFIX } from "../trading/commands";
import { lazyComponent } from "../kit/lazy";

const SessionsPanel = lazyComponent(() => import("../backtest/ui/SessionsPanel"), "SessionsPanel");

type DockTab = PanelKey | "SESSIONS";

const STEP = 24;

export function Dock() {
  const [tab, setTab] = useState<DockTab>("POSITIONS");
  const [layout, setLayout] = useState(() => {
    const l = readDockLayout();
    return { ...l, height: clampDockHeight(l.height, window.innerHeight) };
  });
  const [openError, setOpenError] = useState<string | null>(null);
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  const liveCounts = useTerminal(useShallow((s) => ({ POSITIONS: s.positions.length, PENDING: s.pendingOrders.length, HISTORY: s.tradeHistory.length })));
  const livePositions = useTerminal((s) => s.positions);
  const btAccount = useBacktest((s) => s.account);
  // In backtest mode the counts, the flatten list and the net are the backtest account's.
  const counts = backtestOn
    ? { POSITIONS: btAccount?.positions.length ?? 0, PENDING: btAccount?.orders.length ?? 0, HISTORY: btAccount?.trades.length ?? 0 }
    : liveCounts;
  const positions = backtestOn ? (btAccount ? positionRows(btAccount) : []) : livePositions;
  // Entering backtest mode shows its sessions; leaving it while they show goes back to the positions.
  useEffect(() => {
    setTab((t) => (backtestOn ? "SESSIONS" : t === "SESSIONS" ? "POSITIONS" : t));
  }, [backtestOn]);
  const history = useTerminal((s) => s.tradeHistory);
  const [confirmFlatten, setConfirmFlatten] = useState(false);
  const lastAck = useTerminal((s) => s.lastAck);
  // The ticket shows the acknowledgements of its own orders; the dock shows those of the panels' actions.
  const shownAck = lastAck && !lastAck.requestId.startsWith(ORDER_PREFIX) ? lastAck : null;
  const drag = useRef<{ y: number; h: number } | null>(null);

  const store = useCallback((next: { height: number; collapsed: boolean }) => writeJson(DOCK_LAYOUT_KEY, next), []);

  useEffect(() => {
    const onResize = () => setLayout((l) => ({ ...l, height: clampDockHeight(l.height, window.innerHeight) }));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const choose = (k: DockTab) => {
    setTab(k);
    setOpenError(null);
    if (layout.collapsed) {
      const next = { ...layout, collapsed: false };
      setLayout(next);
      store(next);
    }
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { y: e.clientY, h: layout.height };
    (e.target as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (!drag.current) return;
    const h = clampDockHeight(drag.current.h + (drag.current.y - e.clientY), window.innerHeight);
    setLayout((l) => ({ ...l, height: h, collapsed: false }));
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    setLayout((l) => {
      store(l);
      return l;
    });
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    let next: typeof layout | null = null;
    if (e.key === "ArrowUp") next = { ...layout, height: clampDockHeight(layout.height + STEP, window.innerHeight) };
    else if (e.key === "ArrowDown") next = { ...layout, height: clampDockHeight(layout.height - STEP, window.innerHeight) };
    else if (e.key === "Enter" || e.key === " ") next = { ...layout, collapsed: !layout.collapsed };
    if (!next) return;
    e.preventDefault();
    setLayout(next);
    store(next);
  };

  const net = backtestOn
    ? (btAccount?.trades ?? []).reduce((sum, t) => sum + t.net, 0)
    : history.reduce((sum, d) => sum + (Number.isFinite(d.netProfit) ? d.netProfit : 0), 0);

  const flatten = async () => {
    setConfirmFlatten(false);
    try {
      await terminal.getState().sendCommand({ type: "CLOSE_ALL", requestId: requestId("flatten_") });
    } catch (err) {
      setOpenError(errorText(err));
    }
  };

  return (
    <section className="vx-dock" style={{ height: layout.collapsed ? undefined : layout.height }} data-testid="dock">
      <button
        type="button"
        className="vx-dock-handle"
        aria-label="Resize terminal panels"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onKeyDown={onKeyDown}
      />
      <div className="vx-dock-bar">
        <div className="vx-tabs" role="tablist" aria-label="Terminal panels">
          {backtestOn && (
            <button type="button" role="tab" className="vx-tab" aria-selected={tab === "SESSIONS"} onClick={() => choose("SESSIONS")}>
              Backtest Sessions
            </button>
          )}
          {PANEL_KEYS.map((k) => (
            <button key={k} type="button" role="tab" className="vx-tab" aria-selected={tab === k} onClick={() => choose(k)}>
              {PANEL_TITLES[k]}
              {k in counts ? ` (${counts[k as keyof typeof counts]})` : ""}
            </button>
          ))}
        </div>
        <div className="vx-dock-tools">
          {tab === "POSITIONS" && positions.length > 0 && (
            <button type="button" className="vx-btn vx-btn-danger" onClick={() => setConfirmFlatten(true)}>
              Flatten All
            </button>
          )}
          {tab === "HISTORY" && (
            <>
              <span>
                {backtestOn ? "Session net:" : "Net (30d):"} <b style={{ color: netColor(net) }}>{plusMinusDollars(net)}</b>
              </span>
              {!backtestOn && (
                <button type="button" className="vx-btn" onClick={() => terminal.getState().requestTradeHistory()}>
                  <RefreshCw size={12} /> Refresh
                </button>
              )}
            </>
          )}
          {tab !== "SESSIONS" && (
            <button
              type="button"
              className="vx-icon-btn"
              title={`Open ${PANEL_TITLES[tab]} in a new window`}
              aria-label={`Open ${PANEL_TITLES[tab]} in a new window`}
              onClick={() => openPanelWindow(tab).then(() => setOpenError(null), (err) => setOpenError(errorText(err)))}
            >
              <ExternalLink size={14} />
            </button>
          )}
        </div>
      </div>
      {/* Messages get a line of their own under the tabs, so they never squeeze them. */}
      {(shownAck || openError) && (
        <div className="vx-dock-status">
          {shownAck && (
            <span className={shownAck.success ? "vx-pos" : "vx-neg"} role="status" data-testid="last-ack">
              {ackText(shownAck)}
            </span>
          )}
          {openError && (
            <span className="vx-message vx-message-error" role="alert">
              {openError}
            </span>
          )}
        </div>
      )}
      {!layout.collapsed && (
        <div className="vx-dock-body">
          {tab === "SESSIONS" ? <SessionsPanel /> : <PanelBody panel={tab} />}
        </div>
      )}
      {confirmFlatten && (
        <Dialog
          label="Flatten All"
          onDismiss={() => setConfirmFlatten(false)}
          head={<h2>Flatten All</h2>}
          foot={
            <>
              <button type="button" className="vx-btn" onClick={() => setConfirmFlatten(false)}>
                Cancel
              </button>
              <button type="button" className="vx-btn vx-btn-danger" onClick={flatten}>
                Flatten All
              </button>
            </>
          }
        >
          <p>
            Close all {positions.length} open positions: {positions.map((p) => `${p.symbol} ${p.side} ${p.volume} (#${p.ticket})`).join(", ")}?
          </p>
        </Dialog>
      )}
    </section>
  );
}
