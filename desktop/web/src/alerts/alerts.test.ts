import { describe, expect, it, vi } from "vitest";
import type { BridgeTransport } from "../transport/types";
import {
  FIRED_KEY,
  addFired,
  alertLineTitle,
  alertNumber,
  cleanMessage,
  describeAlert,
  firedNotification,
  newAlert,
  newAlertId,
  readFired,
  readFiredList,
  validateAlert,
  type Alert,
} from "./model";
import { NOT_CONNECTED, createAlertsStore } from "./store";
import { eaLines } from "../contract/eaLines.fixture";

const memory = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
};

describe("alert ids and defaults", () => {
  it("is a, the time in base 36, a two-digit counter and four random characters", () => {
    const now = 1_767_000_000_000;
    const ids = Array.from({ length: 1297 }, () => newAlertId(now, () => 0.5));
    const stem = `a${now.toString(36)}`;
    expect(ids.every((id) => id.startsWith(stem) && id.endsWith("iiii") && id.length === stem.length + 6)).toBe(true);
    const counters = ids.map((id) => id.slice(stem.length, stem.length + 2));
    // The counter runs 00 … zz (1296 values) and wraps.
    expect(new Set(counters).size).toBe(1296);
    expect(counters[1296]).toBe(counters[0]);
  });

  it.each([
    [{}, { kind: "PRICE", level: 0, length: 20, timeframe: "M15" }],
    [{ kind: "RSI", timeframe: "H1" }, { kind: "RSI", level: 70, length: 14, timeframe: "H1" }],
    [{ kind: "EMA", timeframe: "H2", length: 50, source: "hl2" }, { kind: "EMA", level: 0, length: 50, timeframe: "M15", source: "hl2" }],
  ] as const)("new alert %o", (fields, want) => {
    const a = newAlert(fields as never, 5_000_500);
    expect(a).toMatchObject({ ...want, condition: "CROSS", repeat: "ONCE", onBarClose: false, active: true, notifyTelegram: false, createdAt: 5000, firedAt: 0, fireCount: 0, message: "" });
  });
});

describe("alert checks and texts", () => {
  const base = newAlert({ symbol: "EURUSD" });
  it.each([
    ["a double quote and a line break", 'Break "high"\nnow', "Break high now"],
    ["backslashes and tabs", "a\\b\t\tc", "a b c"],
    ["control characters and runs of spaces, trimmed", "  x\u0001\u0007   y  ", "x y"],
    ["cut at 200 characters", "z".repeat(250), "z".repeat(200)],
  ])("cleans %s", (_, raw, want) => expect(cleanMessage(raw)).toBe(want));

  it.each([
    [{ symbol: "  " }, "Choose a symbol"],
    [{ timeframe: "H2" }, "Choose a timeframe from M1 to MN1"],
    [{ level: 0 }, "Enter a price above 0"],
    [{ level: 1.1 }, null],
    [{ kind: "RSI", level: 100, length: 14 }, "RSI level must be between 0 and 100"],
    [{ kind: "RSI", level: 0, length: 14 }, "RSI level must be between 0 and 100"],
    [{ kind: "RSI", level: 99.5, length: 14 }, null],
    [{ kind: "EMA", level: 0, length: 501 }, "Length must be a whole number from 1 to 500"],
    [{ kind: "EMA", level: 0, length: 2.5 }, "Length must be a whole number from 1 to 500"],
    [{ kind: "EMA", level: 0, length: 500 }, null],
    // The first failure wins.
    [{ symbol: "", level: 0 }, "Choose a symbol"],
  ])("%o → %s", (patch, want) => expect(validateAlert({ ...base, level: 1, ...patch } as Alert)).toBe(want));

  it.each([
    [1.1, "1.1"], [1.123456, "1.12346"], [2650.456, "2650.46"], [1000, "1000"], [0.00001, "0.00001"], [NaN, "—"], [Infinity, "—"],
  ])("number %s reads %s", (v, t) => expect(alertNumber(v)).toBe(t));

  it.each([
    [{ kind: "PRICE", condition: "CROSS", level: 1.105 }, "EURUSD crosses 1.105"],
    [{ kind: "PRICE", condition: "CROSS_UP", level: 2650.5 }, "EURUSD crosses above 2650.5"],
    [{ kind: "EMA", condition: "CROSS_DOWN", length: 50, timeframe: "H1" }, "EURUSD crosses below EMA 50 (H1)"],
    [{ kind: "RSI", condition: "CROSS_UP", length: 14, timeframe: "M5", level: 70 }, "EURUSD RSI 14 (M5) crosses above 70"],
  ] as const)("describes %o", (patch, text) => expect(describeAlert({ ...base, ...patch })).toBe(text));

  it.each([
    [{ kind: "PRICE", direction: "UP", level: 1.1, price: 1.10002, message: "" }, "Alert: EURUSD crossed above 1.1", "Price 1.10002"],
    [{ kind: "EMA", direction: "DOWN", length: 20, timeframe: "M15", value: 1.09876, price: 1.0987, message: "Trend" }, "Alert: EURUSD crossed below EMA 20 (M15) at 1.09876", "Trend · Price 1.0987"],
    [{ kind: "RSI", direction: "UP", length: 14, timeframe: "H1", level: 70, price: 1.2, message: "" }, "Alert: EURUSD RSI 14 (H1) crossed above 70", "Price 1.2"],
    [{ kind: "PRICE", direction: "up", level: 1.1, price: 1.1, message: "" }, "Alert: EURUSD crossed above 1.1", "Price 1.1"],
    [{ kind: "PRICE", direction: "Up", level: 1.1, price: 1.1, message: "" }, "Alert: EURUSD crossed above 1.1", "Price 1.1"],
    [{ kind: "PRICE", direction: "down", level: 1.1, price: 1.1, message: "" }, "Alert: EURUSD crossed below 1.1", "Price 1.1"],
  ] as const)("notifies %o", (patch, title, body) => {
    expect(firedNotification(readFired({ eventId: "e", symbol: "EURUSD", ...patch })!)).toEqual({ title, body });
  });

  it.each([
    ["CROSS", "Alert 1.10500"], ["CROSS_UP", "Alert 1.10500 ↑"], ["CROSS_DOWN", "Alert 1.10500 ↓"],
  ] as const)("line title for %s", (condition, title) => expect(alertLineTitle({ level: 1.105, condition }, 5)).toBe(title));
});

describe("fired list", () => {
  it("keeps the newest 50 without duplicate event ids, and drops entries without a string eventId", () => {
    let list = readFiredList([{ eventId: "x" }, { eventId: 3 }, "junk", { eventId: "x" }, { eventId: "y" }]);
    expect(list.map((f) => f.eventId)).toEqual(["x", "y"]);
    expect(addFired(list, readFired({ eventId: "y" })!)).toBeNull();
    for (let i = 0; i < 60; i++) list = addFired(list, readFired({ eventId: `n${i}` })!)!;
    expect(list).toHaveLength(50);
    expect(list[0].eventId).toBe("n59");
    expect(readFiredList("not a list")).toEqual([]);
  });
});

describe("alerts store", () => {
  const setup = (opts: { isMain?: boolean; transport?: Partial<BridgeTransport> | null } = {}) => {
    const sent: unknown[] = [];
    const storage = memory();
    const notify = vi.fn();
    const sound = vi.fn();
    const transport = opts.transport === null ? null : ({ send: async (c: unknown) => void sent.push(c), ...opts.transport } as BridgeTransport);
    const store = createAlertsStore({ transport: () => transport, isMain: opts.isMain ?? true, storage, notify, sound, now: () => 1_000_000, setTimer: () => {} });
    return { store, sent, storage, notify, sound };
  };

  it("saves a cleaned alert as SET_ALERT with all its fields, replacing the one with its id", async () => {
    const { store, sent } = setup();
    const a = { ...newAlert({ symbol: " EURUSD " }), level: 1.1, message: 'say "hi"\nthere' };
    expect(await store.getState().save(a)).toBeNull();
    expect(sent).toEqual([{ type: "SET_ALERT", ...a, symbol: "EURUSD", message: "say hi there" }]);
    await store.getState().moveLevel(a.id, 1.2);
    expect(store.getState().items).toHaveLength(1);
    expect(store.getState().items[0]).toMatchObject({ level: 1.2, active: true });
  });

  it("refuses an invalid alert without sending; moves only to a positive level; removes with DELETE_ALERT", async () => {
    const { store, sent } = setup();
    expect(await store.getState().save(newAlert({ symbol: "EURUSD" }))).toBe("Enter a price above 0");
    expect(sent).toEqual([]);
    const a = { ...newAlert({ symbol: "EURUSD" }), level: 1.1, active: false };
    await store.getState().save(a);
    await store.getState().moveLevel(a.id, -1);
    expect(store.getState().items[0]).toMatchObject({ level: 1.1, active: false });
    await store.getState().remove(a.id);
    expect(sent.at(-1)).toEqual({ type: "DELETE_ALERT", id: a.id });
    expect(store.getState().items).toEqual([]);
  });

  it("stores a send failure as the error and returns it", async () => {
    const a = { ...newAlert({ symbol: "EURUSD" }), level: 1.1 };
    const none = setup({ transport: null });
    expect(await none.store.getState().save(a)).toBe(NOT_CONNECTED);
    const failing = setup({ transport: { send: async () => Promise.reject(new Error("MT5 ZeziziVE is not connected")) } });
    expect(await failing.store.getState().save(a)).toBe("MT5 ZeziziVE is not connected");
    expect(failing.store.getState().error).toBe("MT5 ZeziziVE is not connected");
    // The optimistic change stays until the next ALERTS.
    expect(failing.store.getState().items).toHaveLength(1);
    failing.store.getState().onEvent({ type: "ALERTS", accountLogin: 7, items: [{ id: "b", symbol: "X", level: 2 }, { nope: 1 }] });
    expect(failing.store.getState()).toMatchObject({ accountLogin: 7, error: null });
    expect(failing.store.getState().items.map((x) => x.id)).toEqual(["b"]);
  });

  it("the main window stores and notifies a firing once; another window only lists it", () => {
    const fired = { type: "ALERT_FIRED", eventId: "ev1", id: "a1", symbol: "EURUSD", kind: "PRICE", level: 1.1, direction: "UP", price: 1.1001, message: "" };
    const main = setup();
    main.store.getState().onEvent(fired);
    main.store.getState().onEvent(fired);
    expect(main.notify).toHaveBeenCalledTimes(1);
    expect(main.notify).toHaveBeenCalledWith("Alert: EURUSD crossed above 1.1", "Price 1.1001");
    expect(main.sound).toHaveBeenCalledTimes(1);
    expect(main.store.getState().toasts).toHaveLength(1);
    const stored = JSON.parse(main.storage.m.get(FIRED_KEY)!);
    expect(stored).toHaveLength(1);
    expect(stored[0]).not.toHaveProperty("type");
    expect(stored[0].receivedAt).toBe(1_000_000);

    const chart = setup({ isMain: false });
    chart.store.getState().onEvent(fired);
    expect(chart.store.getState().fired).toHaveLength(1);
    expect(chart.notify).not.toHaveBeenCalled();
    expect(chart.sound).not.toHaveBeenCalled();
    expect(chart.storage.m.has(FIRED_KEY)).toBe(false);
  });

  it("reads the Expert Advisor's own firings with the direction they crossed in", () => {
    const lines = eaLines("ALERT_FIRED");
    expect(lines.map((l) => l.condition)).toEqual(["CROSS_UP", "CROSS_DOWN"]);
    const { store, notify } = setup();
    for (const l of lines) store.getState().onEvent(l);
    expect(notify.mock.calls.map((c) => c[0])).toEqual(["Alert: EURUSD crossed above 1.1005", "Alert: EURUSD crossed below 1.1003"]);
    expect(store.getState().fired.map((f) => [f.id, f.direction, f.message])).toEqual([
      ["a2", "DOWN", "Back under"],
      ["a1", "UP", "Breakout"],
    ]);
  });

  it("follows the preferences and keeps at most four toasts", () => {
    const { store, notify, sound } = setup();
    store.getState().setPrefs({ sound: false, systemNotification: false });
    for (let i = 0; i < 6; i++) store.getState().onEvent({ type: "ALERT_FIRED", eventId: `e${i}`, symbol: "X", level: 1, direction: "DOWN", price: 1 });
    expect(notify).not.toHaveBeenCalled();
    expect(sound).not.toHaveBeenCalled();
    expect(store.getState().toasts.map((t) => t.key)).toEqual(["e2", "e3", "e4", "e5"]);
  });
});
