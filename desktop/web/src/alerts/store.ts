// The window's alerts: the list the Expert Advisor keeps (edited through the
// bridge), the recent firings, toasts and the notification preferences. Every
// window takes firings into its list; only the main window stores the list
// and notifies.
import { createStore, type StoreApi } from "zustand/vanilla";
import { defaultStorage, readJson, writeJson, type KeyValueStore } from "../contract/storage";
import type { BridgeTransport } from "../transport/types";
import { errorText } from "../shell";
import {
  FIRED_KEY,
  PREFS_KEY,
  addFired,
  firedNotification,
  newAlert,
  normaliseAlert,
  readAlert,
  readFired,
  readFiredList,
  readPrefs,
  setAlertCommand,
  validateAlert,
  type Alert,
  type AlertPrefs,
  type FiredAlert,
  type NewAlertFields,
} from "./model";

export const NOT_CONNECTED = "Not connected to the bridge yet";
export const MAX_TOASTS = 4;
export const TOAST_MS = 12_000;

export interface Toast {
  key: string;
  title: string;
  body: string;
}

export interface AlertsState {
  items: Alert[];
  accountLogin: number | null;
  error: string | null;
  fired: FiredAlert[];
  toasts: Toast[];
  editor: { draft: Alert; isNew: boolean } | null;
  prefs: AlertPrefs;
  save(a: Alert): Promise<string | null>;
  remove(id: string): Promise<string | null>;
  setActive(id: string, active: boolean): Promise<string | null>;
  moveLevel(id: string, level: number): Promise<string | null>;
  openNew(fields: NewAlertFields): void;
  openEdit(id: string): void;
  closeEditor(): void;
  dismissToast(key: string): void;
  clearFired(): void;
  setPrefs(p: Partial<AlertPrefs>): void;
  /** ALERTS and ALERT_FIRED from the bridge. */
  onEvent(e: { type: string; [k: string]: unknown }): void;
  reloadFired(): void;
}

export interface AlertsDeps {
  transport(): BridgeTransport | null;
  isMain: boolean;
  storage?: KeyValueStore;
  /** A system notification (the shell's notify_os, or the browser's). */
  notify?(title: string, body: string): void;
  sound?(): void;
  now?(): number;
  setTimer?(fn: () => void, ms: number): void;
}

export function createAlertsStore(deps: AlertsDeps): StoreApi<AlertsState> {
  const storage = deps.storage ?? defaultStorage();
  const now = deps.now ?? Date.now;
  const later = deps.setTimer ?? ((fn, ms) => void setTimeout(fn, ms));

  return createStore<AlertsState>()((set, get) => {
    const send = async (command: { type: string; [k: string]: unknown }): Promise<string | null> => {
      const t = deps.transport();
      if (!t) {
        set({ error: NOT_CONNECTED });
        return NOT_CONNECTED;
      }
      try {
        await t.send(command);
        return null;
      } catch (err) {
        const text = errorText(err);
        set({ error: text });
        return text;
      }
    };

    const notifyFired = (f: FiredAlert) => {
      const { title, body } = firedNotification(f);
      const toast = { key: f.eventId, title, body };
      set({ toasts: [...get().toasts, toast].slice(-MAX_TOASTS) });
      later(() => get().dismissToast(toast.key), TOAST_MS);
      const p = get().prefs;
      if (p.sound) deps.sound?.();
      if (p.systemNotification) deps.notify?.(title, body);
    };

    return {
      items: [],
      accountLogin: null,
      error: null,
      fired: readFiredList(readJson(FIRED_KEY, storage)),
      toasts: [],
      editor: null,
      prefs: readPrefs(readJson(PREFS_KEY, storage)),

      async save(a) {
        const alert = normaliseAlert(a);
        const bad = validateAlert(alert);
        if (bad) return bad;
        const items = get().items;
        const i = items.findIndex((x) => x.id === alert.id);
        set({ items: i < 0 ? [...items, alert] : items.map((x, j) => (j === i ? alert : x)) });
        return send(setAlertCommand(alert));
      },
      async remove(id) {
        set({ items: get().items.filter((x) => x.id !== id) });
        return send({ type: "DELETE_ALERT", id });
      },
      async setActive(id, active) {
        const a = get().items.find((x) => x.id === id);
        return a ? get().save({ ...a, active }) : null;
      },
      async moveLevel(id, level) {
        const a = get().items.find((x) => x.id === id);
        if (!a || !(level > 0)) return null;
        return get().save({ ...a, level, active: true });
      },
      openNew(fields) {
        set({ editor: { draft: newAlert(fields, now()), isNew: true } });
      },
      openEdit(id) {
        const a = get().items.find((x) => x.id === id);
        if (a) set({ editor: { draft: { ...a }, isNew: false } });
      },
      closeEditor() {
        set({ editor: null });
      },
      dismissToast(key) {
        set({ toasts: get().toasts.filter((t) => t.key !== key) });
      },
      clearFired() {
        set({ fired: [] });
        writeJson(FIRED_KEY, [], storage);
      },
      setPrefs(p) {
        const prefs = { ...get().prefs, ...p };
        set({ prefs });
        writeJson(PREFS_KEY, prefs, storage);
      },
      onEvent(e) {
        if (e.type === "ALERTS") {
          const items = (Array.isArray(e.items) ? e.items : []).map(readAlert).filter((a): a is Alert => a !== null);
          set({
            items,
            accountLogin: typeof e.accountLogin === "number" ? e.accountLogin : null,
            error: typeof e.error === "string" && e.error ? e.error : null,
          });
          return;
        }
        if (e.type !== "ALERT_FIRED") return;
        const f = readFired(e, now());
        if (!f) return;
        const fired = addFired(get().fired, f);
        if (!fired) return;
        set({ fired });
        if (!deps.isMain) return;
        writeJson(FIRED_KEY, fired, storage);
        notifyFired(f);
      },
      reloadFired() {
        set({ fired: readFiredList(readJson(FIRED_KEY, storage)) });
      },
    };
  });
}

/** Two sine tones, 880 Hz then 1318.5 Hz, 0.16 s apart. */
export function playAlertSound(): void {
  try {
    const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    [880, 1318.5].forEach((hz, i) => {
      const t0 = ctx.currentTime + i * 0.16;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = hz;
      gain.gain.setValueAtTime(0.0001, t0);
      gain.gain.linearRampToValueAtTime(0.25, t0 + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.35);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t0);
      osc.stop(t0 + 0.36);
    });
    setTimeout(() => void ctx.close().catch(() => {}), 1000);
  } catch {
    // no audio here
  }
}
