import { describe, expect, it } from "vitest";
import { accountLine, canResetLock, formRules, inForceWhilePending, numberField, savedMessage, DISCIPLINE_DEFAULTS, RISK_FORM_DEFAULTS } from "./rules";
import { buttonsFor, chips, hintsAfterWait, keepSelection, subtitle, waitPlan, type Mt5Installation } from "./mt5setup";
import { plusMinusDollars, rMultiple, signedNet } from "./format";

describe("rules panels' texts", () => {
  it.each([
    ["risk", false, null, null, "Saved to the local Risk Guard as your default rules. In effect now."],
    ["risk", true, 5551, null, "Saved to Vantorix Cloud and the local Risk Guard for MT5 #5551. In effect now."],
    ["risk", false, 5551, {}, "Saved to the local Risk Guard for MT5 #5551. Tighter limits apply now; looser ones apply at 00:00 broker server time."],
    ["discipline", false, null, null, "Saved to the bridge as your default rules. In effect now."],
    ["discipline", true, 7, {}, "Saved to Vantorix Cloud and the bridge for MT5 #7. Stricter rules apply now; looser ones apply at 00:00 broker server time."],
  ] as const)("%s, signed in %s, account %s, pending %o", (kind, signedIn, login, pending, want) => {
    expect(savedMessage(kind, signedIn, { accountLogin: login, rules: {}, pendingRules: pending })).toBe(want);
  });

  it("says whose rules they are", () => {
    expect(accountLine(42)).toBe("Rules for MT5 account #42. Each MT5 account keeps its own rules.");
    expect(accountLine(null)).toMatch(/^No MT5 account connected: these are your default rules/);
  });

  it("edits the pending rules when there are any", () => {
    const rules = { ...RISK_FORM_DEFAULTS, dailyLossLimitUsd: 100 };
    const pending = { ...RISK_FORM_DEFAULTS, dailyLossLimitUsd: 900 };
    expect(formRules({ accountLogin: 1, rules, pendingRules: pending }, RISK_FORM_DEFAULTS).dailyLossLimitUsd).toBe(900);
    expect(formRules({ accountLogin: 1, rules, pendingRules: null }, RISK_FORM_DEFAULTS).dailyLossLimitUsd).toBe(100);
    expect(formRules(null, RISK_FORM_DEFAULTS)).toEqual(RISK_FORM_DEFAULTS);
  });

  it.each<[string, object, object | null, Record<string, string>]>([
    ["nothing pending", { ...RISK_FORM_DEFAULTS, dailyLossLimitUsd: 10 }, null, {}],
    ["a loosened daily limit", { ...RISK_FORM_DEFAULTS, dailyLossLimitUsd: 10 }, { ...RISK_FORM_DEFAULTS, dailyLossLimitUsd: 1000 }, { dailyLossLimitUsd: "10" }],
    [
      "a dropped stop-loss rule and a raised streak limit",
      { ...RISK_FORM_DEFAULTS, requireStopLoss: true, lossStreakLimit: 2 },
      { ...RISK_FORM_DEFAULTS, requireStopLoss: false, lossStreakLimit: 5 },
      { requireStopLoss: "on", lossStreakLimit: "2" },
    ],
    ["a freed stop-loss", { ...DISCIPLINE_DEFAULTS, stopLossMode: "fixed" }, { ...DISCIPLINE_DEFAULTS, stopLossMode: "free" }, { stopLossMode: "Keep it where I set it" }],
    ["a field the rules in force lack", { dailyLossLimitUsd: 10 }, { dailyLossLimitUsd: 10, maxOpenRiskPct: 3 }, {}],
  ])("while rules are pending the form says what is in force: %s", (_name, rules, pending, want) => {
    expect(inForceWhilePending({ accountLogin: 1, rules, pendingRules: pending })).toEqual(want);
  });

  it.each([
    ["RESET", true, true],
    ["reset", true, false],
    [" RESET", true, false],
    ["RESET", false, false],
  ])("typing %j with the lock %s enables the reset: %s", (typed, lock, want) => expect(canResetLock(typed, lock)).toBe(want));

  it("a broken number entry keeps the previous value", () => {
    expect(numberField("", 5)).toBe(5);
    expect(numberField("abc", 5)).toBe(5);
    expect(numberField("2.5", 5)).toBe(2.5);
  });
});

describe("history formats", () => {
  it.each([
    [-12.5, "$-12.50"],
    [0, "+$0.00"],
    [3.456, "+$3.46"],
  ])("live net %d reads %s", (n, want) => expect(signedNet(n)).toBe(want));
  it.each([
    [-5, "-$5.00"],
    [0, "+$0.00"],
  ])("backtest net %d reads %s", (n, want) => expect(plusMinusDollars(n)).toBe(want));
  it.each([
    [undefined, "—"],
    [null, "—"],
    [-1, "-1.00R"],
    [0, "+0.00R"],
    [2.345, "+2.35R"],
  ])("R %s reads %s", (r, want) => expect(rMultiple(r)).toBe(want));
});

describe("connection dialog", () => {
  const base: Mt5Installation = {
    id: "a",
    name: "MetaTrader 5",
    server: "Broker-Live",
    login: 123,
    installDir: "C:/MT5",
    running: false,
    eaInstalled: false,
    eaAttached: false,
    eaWebReady: false,
    wine: false,
  };
  it.each([
    ["running without the EA", { running: true }, "Restart MT5 and connect", null, /^MetaTrader 5 is open\. It will close and reopen once/],
    ["running with the EA", { running: true, eaAttached: true, eaInstalled: true }, "Connect", "Restart MT5 and connect", null],
    ["not running, EA attached", { eaAttached: true }, "Connect", "Start MT5 and re-attach", null],
    ["not running, nothing installed", {}, "Connect", null, null],
    ["under Wine", { wine: true, running: true }, "Install ZeziziVE", null, /^MT5 runs in Wine here/],
  ])("%s", (_n, over, main, second, note) => {
    const b = buttonsFor({ ...base, ...over }, { lastFailed: false, signedIn: false });
    expect(b.main).toBe(main);
    expect(b.second).toBe(second);
    if (note) expect(b.note).toMatch(note);
    else expect(b.note).toBeNull();
  });

  it("offers the restart after a failure", () => {
    expect(buttonsFor(base, { lastFailed: true, signedIn: false }).second).toBe("Start MT5 and re-attach");
  });

  it("tells a signed-in user how to add web access", () => {
    const b = buttonsFor({ ...base, running: true, eaAttached: true }, { lastFailed: false, signedIn: true });
    expect(b.note).toMatch(/^To trade this account from Vantorix Web as well/);
  });

  it.each([
    ["installed", true, 180_000, /^ZeziziVE is installed in MT5/],
    ["alreadyRunning", false, 60_000, /^Waiting for ZeziziVE \(MT5 is already running it\)…$/],
    ["started", false, 60_000, /^Waiting for MetaTrader 5 to start/],
    ["restarted", false, 60_000, /^Waiting for MetaTrader 5 to start/],
  ])("waits after %s", (status, hand, limit, text) => {
    const w = waitPlan(status);
    expect([w.handAttach, w.limitMs]).toEqual([hand, limit]);
    expect(w.message).toMatch(text);
  });

  it("lists the diagnosis's hints, else fixed ones", () => {
    expect(hintsAfterWait({ hints: ["Log in first"] }, true)).toEqual(["Log in first"]);
    expect(hintsAfterWait({ hints: [] }, true)[0]).toBe("Check that MT5 is logged in to your trading account and ZeziziVE is on a chart.");
    expect(hintsAfterWait(null, false)[2]).toBe('Then press "Restart MT5 and connect" below.');
  });

  it("shows subtitle, chips and keeps the selection", () => {
    expect(subtitle(base)).toBe("Broker-Live · #123");
    expect(subtitle({ ...base, login: null })).toBe("Not logged in yet");
    expect(chips({ ...base, running: true, eaAttached: true, eaWebReady: true })).toEqual(["Running", "Web", "EA on chart"]);
    expect(chips({ ...base, eaInstalled: true })).toEqual(["EA installed"]);
    expect(keepSelection([base, { ...base, id: "b" }], "b")).toBe("b");
    expect(keepSelection([base], "gone")).toBe("a");
    expect(keepSelection([], "gone")).toBeNull();
  });
});
