import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { terminal, useTerminal } from "../../store/window";
import { alerts } from "../../alerts/window";
import { useIndicators } from "../../indicators/store";
import { indicatorName } from "../../indicators/model";
import { defaultStyle, drawingId } from "../../drawings/model";
import { useDrawings } from "../../drawings/store";
import { TIMEFRAMES } from "../../contract/types";
import { seriesKey } from "../../contract/rates";
import { useDismiss } from "../../kit/dismiss";
import "../../trading/trading.css";
import { menuOrders, precisionOf, restriction, roundTo } from "../../trading/sizing";
import { useTrading } from "../../trading/store";
import { currentQuote, useBacktestMode } from "../../trading/source";
import { useActionMenu } from "../../trading/actionMenu";

const EDGE_PX = 4;

const close = () => useActionMenu.setState({ at: null });

interface Item {
  label: string;
  title?: string;
  disabled?: boolean;
  run(): void;
}

/** The chart's menu at a price: pending orders, alerts, a horizontal line and the price itself. */
export function ActionMenu() {
  const at = useActionMenu((s) => s.at);
  const symbol = useTerminal((s) => s.activeSymbol);
  const tf = useTerminal((s) => s.timeframe);
  const info = useTerminal((s) => s.symbolInfos[s.activeSymbol]);
  const connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const locked = useTerminal((s) => s.account?.risk?.isLocked === true);
  const indicators = useIndicators((s) => s.indicators);
  const bt = useBacktestMode();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const firstFocus = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useDismiss(ref, close, [], at !== null);
  useEffect(() => {
    if (!at) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      // The menu has the arrow keys while it is open.
      e.stopPropagation();
      e.preventDefault();
      const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
      if (!buttons.length) return;
      // A key pressed before the first item took the focus moves from that item, and the focus stays where the key put it.
      clearTimeout(firstFocus.current);
      const i = Math.max(0, buttons.indexOf(document.activeElement as HTMLButtonElement));
      const next = e.key === "ArrowDown" ? (i + 1) % buttons.length : (i - 1 + buttons.length) % buttons.length;
      buttons[next].focus();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("wheel", close, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("wheel", close, true);
    };
  }, [at]);

  useLayoutEffect(() => {
    if (!at || !ref.current) return setPos(null);
    const r = ref.current.getBoundingClientRect();
    setPos({ left: Math.max(EDGE_PX, Math.min(at.x, window.innerWidth - r.width - EDGE_PX)), top: Math.max(EDGE_PX, Math.min(at.y, window.innerHeight - r.height - EDGE_PX)) });
    // The click that opened the menu settles its own focus first.
    const id = setTimeout(() => ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus(), 0);
    firstFocus.current = id;
    return () => clearTimeout(id);
  }, [at]);

  if (!at) return null;
  const { digits } = precisionOf(symbol, info);
  const price = roundTo(at.price, digits);
  const shown = price.toFixed(digits);
  const items: Item[] = [];
  for (const o of menuOrders(price, currentQuote(symbol))) {
    const block = bt ? null : !connected ? "MT5 is not connected" : locked ? "Trading is locked by Risk Guard" : restriction(info, o.side);
    const side = o.side === "BUY" ? (bt ? "Backtest buy" : "Buy") : bt ? "Backtest sell" : "Sell";
    items.push({
      label: `${side} ${o.action === "LIMIT" ? "limit" : "stop"} ${symbol} @ ${shown}`,
      title:
        block ??
        (bt ? "Fills in the backtest ticket at this price: add a stop-loss or take-profit there, then place it" : "Draws the order with a stop-loss and take-profit to adjust, then Confirm in the ticket"),
      disabled: block !== null,
      run: () => useTrading.getState().setOrderDraft({ symbol, action: o.action, side: o.side, entryPrice: price, sl: 0, tp: 0, sourceDrawingId: null, nonce: Date.now(), stage: true }),
    });
  }
  items.push({
    label: `Add alert on ${symbol} at ${shown}`,
    title: connected ? "Alt+A" : "Alerts run in the MT5 EA: connect MT5 first",
    disabled: !connected,
    run: () => alerts.getState().openNew({ symbol, timeframe: tf, kind: "PRICE", level: price }),
  });
  for (const ind of indicators.filter((i) => i.visible && i.type !== "SESSIONS").slice(0, 3)) {
    if (ind.type === "SESSIONS") continue;
    items.push({
      label: `Add alert on ${indicatorName(ind)}`,
      disabled: !connected,
      title: connected ? undefined : "Alerts run in the MT5 EA: connect MT5 first",
      run: () =>
        alerts.getState().openNew({ symbol, timeframe: tf, kind: ind.type, length: ind.length, source: ind.source, ...(ind.type === "RSI" ? { level: ind.upperLevel } : {}) }),
    });
  }
  items.push({
    label: `Draw horizontal line at ${shown}`,
    run: () =>
      useDrawings.getState().addDrawing({
        id: drawingId(),
        symbol,
        tool: "HLINE",
        p1: { time: terminal.getState().barsByKey[seriesKey(symbol, tf)]?.at(-1)?.time ?? Math.floor(Date.now() / 1000), price },
        createdTimeframe: tf,
        timeframes: [...TIMEFRAMES],
        locked: false,
        style: defaultStyle("HLINE"),
      }),
  });
  items.push({ label: "Copy price", run: () => void navigator.clipboard?.writeText(shown).catch(() => {}) });

  return (
    <div
      ref={ref}
      className="vx-action-menu"
      role="menu"
      aria-label="Chart actions at this price"
      style={{ left: pos?.left ?? at.x, top: pos?.top ?? at.y, visibility: pos ? "visible" : "hidden" }}
    >
      {items.map((it) => (
        <button
          key={it.label}
          type="button"
          role="menuitem"
          disabled={it.disabled}
          title={it.title}
          onClick={() => {
            close();
            it.run();
          }}
        >
          {it.label}
        </button>
      ))}
    </div>
  );
}
