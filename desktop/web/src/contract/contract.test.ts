import { describe, expect, it } from "vitest";
import { roleFromFragment, windowName, windowTitle, chartFragment } from "./roles";
import { SentRegister, ackText, rejectedAck } from "./register";
import { brokerOffsetFrom, nextBrokerOffset } from "./broker";
import { compareVersions, versionBelow } from "./version";
import { stripped, normalised } from "./errors";

describe("window role from the fragment", () => {
  const now = 1_700_000_000_000;
  const cases: [string, string, object][] = [
    ["empty", "", { kind: "main", id: "main" }],
    ["ticket", "#panel=TICKET", { kind: "ticket", id: "ticket" }],
    ["risk rules panel", "panel=RISK_RULES", { kind: "panel", id: "panel-risk_rules", panel: "RISK_RULES" }],
    ["backtest shows positions", "panel=BACKTEST", { kind: "panel", id: "panel-positions", panel: "POSITIONS" }],
    ["sessions has no window", "panel=SESSIONS", { kind: "main" }],
    ["unknown panel", "panel=FOO", { kind: "main" }],
    ["lower-case panel", "panel=history", { kind: "main" }],
    ["chart", "chart=EURUSD&tf=H1&id=chart-3", { kind: "chart", symbol: "EURUSD", timeframe: "H1", id: "chart-3" }],
    ["chart symbol trimmed, percent-decoded", "chart=%20US%20500%20&tf=M5&id=chart-1", { symbol: "US 500" }],
    ["unknown timeframe becomes M15", "chart=EURUSD&tf=H2&id=chart-1", { timeframe: "M15" }],
    ["bad id is generated", "chart=EURUSD&tf=H1&id=Chart_1", { id: `chart-${now.toString(36)}` }],
    ["id of 41 characters is generated", `chart=EURUSD&tf=H1&id=chart-${"a".repeat(41)}`, { id: `chart-${now.toString(36)}` }],
    ["symbol of 64 characters", `chart=${"A".repeat(64)}`, { kind: "chart" }],
    ["symbol of 65 characters", `chart=${"A".repeat(65)}`, { kind: "main" }],
    ["control character", "chart=EUR%01USD", { kind: "main" }],
    ["blank symbol", "chart=%20%20", { kind: "main" }],
  ];
  it.each(cases)("%s", (_n, fragment, want) => {
    expect(roleFromFragment(fragment, now)).toMatchObject(want);
  });

  it("writes a chart fragment that reads back", () => {
    const f = chartFragment("GER40.cash", "H4", "chart-2");
    expect(f).toBe("chart=GER40.cash&tf=H4&id=chart-2");
    expect(roleFromFragment(f)).toEqual({ kind: "chart", symbol: "GER40.cash", timeframe: "H4", id: "chart-2" });
  });

  it.each([
    ["main", "Main window"],
    ["chart-12", "Chart 12"],
    ["chart-lq2x9", "Chart window"],
  ])("names window %s as %s", (id, name) => expect(windowName(id)).toBe(name));

  it("titles each window kind", () => {
    expect(windowTitle({ kind: "main", id: "main" }, {})).toBeUndefined();
    expect(windowTitle(roleFromFragment("chart=EURUSD&tf=H1&id=chart-1"), { symbol: "GBPUSD", timeframe: "M5" })).toBe("Vantorix — GBPUSD · M5");
    expect(windowTitle(roleFromFragment("panel=RISK_RULES"), {})).toBe("Vantorix — Risk Guard Rules");
    expect(windowTitle(roleFromFragment("panel=BACKTEST"), { backtest: true })).toBe("Vantorix — Open Positions (Backtest)");
    expect(windowTitle(roleFromFragment("panel=TICKET"), {})).toBe("Vantorix — Order Ticket");
    expect(windowTitle(roleFromFragment("panel=TICKET"), { followed: "XAUUSD" })).toBe("Vantorix — Order Ticket · XAUUSD");
  });
});

describe("sent-request register", () => {
  it("keeps the newest 200 ids", () => {
    const r = new SentRegister();
    for (let i = 0; i <= 200; i++) r.add(`ord_${i}`);
    expect(r.size).toBe(200);
    expect(r.has("ord_0")).toBe(false);
    expect(r.has("ord_1")).toBe(true);
    expect(r.has("ord_200")).toBe(true);
    expect(r.has(undefined)).toBe(false);
  });

  it("a re-sent id counts as new and is not evicted early", () => {
    const r = new SentRegister(3);
    r.add("a");
    r.add("b");
    r.add("a");
    r.add("c");
    r.add("d");
    expect([r.has("a"), r.has("b"), r.has("c"), r.has("d")]).toEqual([true, false, true, true]);
  });

  it("words acknowledgements for the ticket", () => {
    expect(ackText(rejectedAck("ord_1", "Daily loss limit reached"))).toBe("Rejected: Daily loss limit reached");
    expect(ackText({ ...rejectedAck("ord_1", ""), errorMessage: null, retcode: 10006 })).toBe("Rejected: retcode 10006");
    // MT5 numbers tickets from 1: the 0 of a command that made no order (Flatten All) is no ticket either
    for (const [orderTicket, text] of [
      [55, "Executed #55 (retcode 10009)"],
      [null, "Executed #- (retcode 10009)"],
      [0, "Executed #- (retcode 10009)"],
    ] as const) {
      expect(ackText({ type: "EXECUTION_ACK", requestId: "x", success: true, retcode: 10009, orderTicket, dealTicket: null, errorMessage: null })).toBe(text);
    }
    expect(rejectedAck("ord_9", "no")).toEqual({
      type: "EXECUTION_ACK",
      requestId: "ord_9",
      success: false,
      retcode: -1,
      orderTicket: null,
      dealTicket: null,
      errorMessage: "no",
    });
  });
});

describe("broker offset", () => {
  const nowMs = 1_700_000_000_000;
  const now = nowMs / 1000;
  it.each([
    ["3h07m ahead", now + 3 * 3600 + 7 * 60, 10_800],
    ["3h08m ahead rounds to 3h15m", now + 3 * 3600 + 8 * 60, 11_700],
    ["5h behind", now - 5 * 3600, -18_000],
    ["14h ahead is kept", now + 14 * 3600, 50_400],
    ["15h ahead is ignored", now + 15 * 3600, null],
    ["14h10m behind rounds to 14h15m and is ignored", now - 14 * 3600 - 10 * 60, null],
    ["not a number", Number.NaN, null],
  ])("%s", (_n, serverTime, want) => {
    expect(brokerOffsetFrom(serverTime, nowMs)).toBe(want);
  });
  it("keeps the current offset when the new one is out of range", () => {
    expect(nextBrokerOffset(7200, now + 15 * 3600, nowMs)).toBe(7200);
    expect(nextBrokerOffset(7200, now + 3600, nowMs)).toBe(3600);
  });
});

describe("version compare", () => {
  it.each([
    ["0.4.9", "0.5.0", -1],
    ["0.5.0", "0.5.0", 0],
    ["0.5", "0.5.0", 0],
    ["0.10.0", "0.9.9", 1],
    ["0.8.0-sim", "0.8.0", 0],
    ["1.x.2", "1.0.2", 0],
    ["", "0.0.0", 0],
  ])("%s vs %s", (a, b, want) => expect(compareVersions(a, b)).toBe(want));

  it("an unreported version is new enough", () => {
    expect(versionBelow(null, "0.5.0")).toBe(false);
    expect(versionBelow(undefined, "0.5.0")).toBe(false);
    expect(versionBelow("0.2.0", "0.3.0")).toBe(true);
  });
});

describe("error text forms", () => {
  it.each([
    ["Cloud API error (404): not found", "not found", "Not found"],
    ["Cloud API error (500):   busy", "busy", "Busy"],
    ["plain failure", "plain failure", "Plain failure"],
    ["", "", ""],
  ])("%s", (raw, s, n) => {
    expect(stripped(raw)).toBe(s);
    expect(normalised(raw)).toBe(n);
  });
});
