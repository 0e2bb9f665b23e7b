// The window's alerts store, tied to its bridge link: events in, GET_ALERTS
// when the terminal's account changes, firings reloaded from storage in the
// windows that do not own the list, and price alerts drawn as chart lines.
import { useStore } from "zustand";
import { roleFromFragment } from "../contract/roles";
import { terminal } from "../store/window";
import * as shell from "../shell";
import { FIRED_KEY, ALERT_COLOR, alertLineTitle, type Alert } from "./model";
import { createAlertsStore, playAlertSound, type AlertsState } from "./store";
import { registerLineSource } from "../trading/overlays";
import { setIndicatorAlert } from "../indicators/slots";
import type { Indicator } from "../indicators/model";

function notifySystem(title: string, body: string) {
  if (shell.inShell()) {
    shell.invoke("notify_os", { title, body }).catch((err) => console.warn("notification failed", shell.errorText(err)));
    return;
  }
  if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body, tag: "vantorix-alert" });
}

const role = roleFromFragment(location.hash);

export const alerts = createAlertsStore({
  transport: () => terminal.getState().transport,
  isMain: role.kind === "main",
  notify: notifySystem,
  sound: playAlertSound,
});

export function useAlerts<T>(selector: (s: AlertsState) => T): T {
  return useStore(alerts, selector);
}

/** A new alert on an indicator of the chart, from the legend's bell. */
function openAlertFor(ind: Indicator) {
  const s = terminal.getState();
  if (ind.type === "EMA") alerts.getState().openNew({ symbol: s.activeSymbol, timeframe: s.timeframe, kind: "EMA", length: ind.length, source: ind.source });
  else if (ind.type === "RSI") alerts.getState().openNew({ symbol: s.activeSymbol, timeframe: s.timeframe, kind: "RSI", length: ind.length, source: ind.source, level: ind.upperLevel });
}

let started = false;

/** Connects the store to the window's link once. */
export function startAlerts(): () => void {
  if (started) return () => {};
  started = true;
  let unsubscribe: (() => void) | null = null;
  let askedLogin: number | null = null;
  const follow = () => {
    const s = terminal.getState();
    unsubscribe?.();
    unsubscribe = s.transport ? s.transport.subscribe((e) => alerts.getState().onEvent(e as { type: string })) : null;
  };
  follow();
  const stop = terminal.subscribe((s, prev) => {
    if (s.transport !== prev.transport) follow();
    const b = s.bridgeStatus;
    if (b !== prev.bridgeStatus && b.mt5Connected && b.accountLogin !== null && b.accountLogin !== askedLogin) {
      askedLogin = b.accountLogin;
      s.transport?.send({ type: "GET_ALERTS" }).catch(() => {});
    }
    if (!b.mt5Connected) askedLogin = null;
  });
  const onStorage = (e: StorageEvent) => {
    if (e.key === FIRED_KEY && role.kind !== "main") alerts.getState().reloadFired();
  };
  window.addEventListener("storage", onStorage);

  registerLineSource({
    group: "alerts",
    build(symbol, round) {
      const s = terminal.getState();
      const digits = s.symbolInfos[symbol]?.digits ?? (symbol === "XAUUSD" ? 2 : 5);
      return alerts
        .getState()
        .items.filter((a: Alert) => a.kind === "PRICE" && a.symbol === symbol && a.level > 0)
        .map((a) => ({
          id: `alert:${a.id}`,
          price: a.level,
          color: ALERT_COLOR,
          title: alertLineTitle(a, digits),
          onDrop: (v: number) => void alerts.getState().moveLevel(a.id, round(v)),
        }));
    },
    subscribe: (fn) => alerts.subscribe((s, prev) => s.items !== prev.items && fn()),
  });

  const releaseBell = setIndicatorAlert(openAlertFor);

  return () => {
    stop();
    releaseBell();
    unsubscribe?.();
    window.removeEventListener("storage", onStorage);
  };
}
