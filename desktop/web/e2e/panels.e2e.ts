import { describe, expect, it } from "vitest";
import { painted, recordStates, useBackend } from "./harness";
import { deal, DISCIPLINE_RULES, RISK_RULES } from "./fixtures";

const b = useBackend();

const pos = (ticket: number, volume: number) => ({ ticket, symbol: "EURUSD", side: "BUY", volume, openPrice: 1.1, sl: 0, tp: 0, profit: 0, swap: 0, openTime: 1 });

describe("Risk Guard Rules panel", () => {
  it.each([
    ["defaults, not signed in", null, false, null, "Saved to the local Risk Guard as your default rules. In effect now."],
    ["an account, signed in", 5551, true, null, "Saved to Vantorix Cloud and the local Risk Guard for MT5 #5551. In effect now."],
    [
      "looser rules wait",
      5551,
      false,
      { ...RISK_RULES, dailyLossLimitUsd: 900 },
      "Saved to the local Risk Guard for MT5 #5551. Tighter limits apply now; looser ones apply at 00:00 broker server time.",
    ],
  ])("saves: %s", async (_n, login, signedIn, pending, message) => {
    const be = b.get();
    be.risk = { accountLogin: login, rules: { ...RISK_RULES }, pendingRules: null };
    be.cloud.connected = signedIn;
    be.on("update_risk_rules", (_l, args) => (be.risk = { accountLogin: login, rules: args.rules, pendingRules: pending }));
    const w = await be.open("panel-risk-rules", "panel=RISK_RULES");
    const field = w.page.getByLabel("Daily Loss Limit (USD)");
    await expect.poll(() => field.inputValue()).toBe("500");
    expect(await w.page.getByText(login === null ? /^No MT5 account connected/ : `Rules for MT5 account #${login}.`).count()).toBe(1);
    await field.fill("450");
    // From the render that says it saved, the limit shows the rule asked for, with the one in force
    // beside it while that waits.
    const shown = await recordStates(w.page, () => {
      if (!document.querySelector('[data-testid="risk-message"]')?.textContent?.startsWith("Saved")) return null;
      const daily = [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith("Daily Loss Limit (USD)"));
      return [daily?.querySelector("input")?.value, daily?.querySelector('[data-testid="in-force"]')?.textContent ?? null];
    });
    await w.page.getByRole("button", { name: "Save Risk Rules" }).click();
    await expect.poll(() => w.page.getByTestId("risk-message").textContent()).toBe(message);
    const sent = be.callsOf("panel-risk-rules", "update_risk_rules")[0].args as any;
    expect(sent.account).toBe(login);
    expect(sent.rules).toEqual({ ...RISK_RULES, dailyLossLimitUsd: 450 });
    expect(await shown()).toEqual([pending ? ["900", "In force now: 450"] : ["450", null]]);
  });

  it("a refusal shows the back end's text; pending rules are noted until a save", async () => {
    const be = b.get();
    be.risk = { accountLogin: 1, rules: { ...RISK_RULES }, pendingRules: { ...RISK_RULES, maxLossLimitUsd: 5000 } };
    be.on("update_risk_rules", () => {
      throw "Daily loss limit must be between 0 and 1000000000";
    });
    const w = await be.open("panel-risk-rules", "panel=RISK_RULES");
    await expect.poll(() => w.page.getByTestId("risk-message").textContent()).toBe("Looser rules are pending and apply at 00:00 broker server time.");
    expect(await w.page.getByLabel("Max Drawdown Limit (USD)").inputValue()).toBe("5000");
    await w.page.getByRole("button", { name: "Save Risk Rules" }).click();
    await expect.poll(() => w.page.getByTestId("risk-message").textContent()).toBe("Daily loss limit must be between 0 and 1000000000");
  });

  it("keeps unsaved edits through the refreshes; rules changed elsewhere fill the untouched fields; another account's rules reset the form", async () => {
    const be = b.get();
    be.risk = { accountLogin: 7, rules: { ...RISK_RULES }, pendingRules: null };
    const w = await be.open("panel-risk-rules", "panel=RISK_RULES");
    const daily = w.page.getByLabel("Daily Loss Limit (USD)");
    const maxLoss = w.page.getByLabel("Max Drawdown Limit (USD)");
    await expect.poll(() => daily.inputValue()).toBe("500");
    const refresh = async () => {
      const before = be.callsOf("panel-risk-rules", "get_risk_rules").length;
      await w.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await expect.poll(() => be.callsOf("panel-risk-rules", "get_risk_rules").length).toBe(before + 1);
      await painted(w.page);
    };
    await daily.fill("450");
    await refresh();
    expect(await daily.inputValue()).toBe("450");
    // Changed in another window: the edited field keeps the typed value, the untouched one follows.
    be.risk = { accountLogin: 7, rules: { ...RISK_RULES, dailyLossLimitUsd: 200, maxLossLimitUsd: 700 }, pendingRules: null };
    await refresh();
    await expect.poll(() => maxLoss.inputValue()).toBe("700");
    expect(await daily.inputValue()).toBe("450");
    await w.page.getByRole("button", { name: "Save Risk Rules" }).click();
    await expect.poll(() => be.callsOf("panel-risk-rules", "update_risk_rules").length).toBe(1);
    expect((be.callsOf("panel-risk-rules", "update_risk_rules")[0].args as any).rules).toMatchObject({ dailyLossLimitUsd: 450, maxLossLimitUsd: 700 });
    await daily.fill("420");
    be.risk = { accountLogin: 8, rules: { ...RISK_RULES }, pendingRules: null };
    await refresh();
    await expect.poll(() => daily.inputValue()).toBe("500");
    expect(await maxLoss.inputValue()).toBe(String(RISK_RULES.maxLossLimitUsd));
  });

  it("shows the pause length only with a streak limit", async () => {
    const w = await b.get().open("panel-risk-rules", "panel=RISK_RULES");
    await expect.poll(() => w.page.getByLabel("Daily Loss Limit (USD)").inputValue()).toBe("500");
    expect(await w.page.getByLabel("Pause Length (minutes)").count()).toBe(0);
    await w.page.getByLabel("Pause After Losses In A Row").fill("3");
    expect(await w.page.getByLabel("Pause Length (minutes)").count()).toBe(1);
  });

  it("resets a max-drawdown lock only after RESET is typed", async () => {
    const be = b.get();
    const w = await be.open("panel-risk-rules", "panel=RISK_RULES");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.emit({
      type: "ACCOUNT_STATE",
      login: 1,
      serverTime: Math.floor(Date.now() / 1000),
      balance: 1,
      equity: 1,
      margin: 0,
      freeMargin: 1,
      risk: { isLocked: true, permanentLock: true, lockReason: "Max drawdown", dailyLossUsed: 0, dailyLossLimit: 0, lossStreak: 0 },
    });
    const button = w.page.getByRole("button", { name: "Reset lock" });
    await button.waitFor();
    await w.page.getByPlaceholder("Type RESET").fill("reset");
    expect(await button.isDisabled()).toBe(true);
    await w.page.getByPlaceholder("Type RESET").fill("RESET");
    expect(await button.isDisabled()).toBe(false);
    await button.click();
    await w.page.getByText("Lock cleared. Drawdown is now measured from current equity.").waitFor();
    expect(be.callsOf("panel-risk-rules", "reset_max_drawdown_lock").length).toBe(1);
  });
});

describe("Discipline panel", () => {
  it("shows the fields of the chosen stop-loss mode and saves", async () => {
    const be = b.get();
    be.discipline.accountLogin = 42;
    const w = await be.open("panel-discipline", "panel=DISCIPLINE");
    const mode = w.page.getByLabel("Moving the stop-loss closer");
    await expect.poll(() => mode.inputValue()).toBe("free");
    expect(await w.page.getByLabel("Allow breakeven once the trade is up (R)").count()).toBe(0);
    await mode.selectOption("afterProgress");
    expect(await w.page.getByLabel("Start trailing after (% of the way to TP)").count()).toBe(1);
    expect(await w.page.getByLabel("Allow breakeven once the trade is up (R)").count()).toBe(1);
    await w.page.getByLabel("Ask me for a reason before I close a trade by hand").check();
    await w.page.getByRole("button", { name: "Save Discipline Rules" }).click();
    await expect.poll(() => w.page.getByTestId("discipline-message").textContent()).toBe("Saved to the bridge for MT5 #42. In effect now.");
    expect((be.callsOf("panel-discipline", "update_discipline_rules")[0].args as any).rules).toMatchObject({ stopLossMode: "afterProgress", confirmManualClose: true });
  });

  it("from the render that says it saved, shows the rules the reply asks for with the ones in force", async () => {
    const be = b.get();
    be.discipline = { accountLogin: 42, rules: { ...DISCIPLINE_RULES, maxTradesPerDay: 3 }, pendingRules: null };
    be.on("update_discipline_rules", (_l, args) => (be.discipline = { accountLogin: 42, rules: args.rules, pendingRules: { ...args.rules, maxTradesPerDay: 6 } }));
    const w = await be.open("panel-discipline", "panel=DISCIPLINE");
    const field = w.page.getByLabel("Max trades per day (0 = no limit)");
    await expect.poll(() => field.inputValue()).toBe("3");
    await field.fill("2");
    const shown = await recordStates(w.page, () => {
      if (!document.querySelector('[data-testid="discipline-message"]')?.textContent?.startsWith("Saved")) return null;
      const cap = [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith("Max trades per day (0 = no limit)"));
      return [cap?.querySelector("input")?.value, cap?.querySelector('[data-testid="in-force"]')?.textContent ?? null];
    });
    await w.page.getByRole("button", { name: "Save Discipline Rules" }).click();
    await expect.poll(() => w.page.getByTestId("discipline-message").textContent()).toMatch(/^Saved/);
    expect((be.callsOf("panel-discipline", "update_discipline_rules")[0].args as any).rules.maxTradesPerDay).toBe(2);
    expect(await shown()).toEqual([["6", "In force now: 2"]]);
  });

  it("shows a failed read and a refused save as the back end words them", async () => {
    const be = b.get();
    be.on("get_discipline_rules", () => {
      throw "The Risk Guard is not ready";
    });
    be.on("update_discipline_rules", () => {
      throw "The MT5 account changed while saving. Check the rules shown and save again.";
    });
    const w = await be.open("panel-discipline", "panel=DISCIPLINE");
    await expect.poll(() => w.page.getByTestId("discipline-message").textContent()).toBe("The Risk Guard is not ready");
    await w.page.getByRole("button", { name: "Save Discipline Rules" }).click();
    await expect.poll(() => w.page.getByTestId("discipline-message").textContent()).toBe("The MT5 account changed while saving. Check the rules shown and save again.");
  });
});

describe("History panel", () => {
  it("lists closed deals newest first with their formats", async () => {
    const be = b.get();
    be.history = [
      deal({ dealTicket: 1, netProfit: -12.5, commission: -1, swap: -0.25, side: "SELL", closeTime: 1_772_620_800 }),
      deal({ dealTicket: 2, netProfit: 0, closeTime: 1_772_624_400, openTime: 1_772_611_200 }),
    ];
    const w = await be.open("panel-history", "panel=HISTORY");
    const region = w.page.getByRole("region", { name: "Closed MT5 trades" });
    await expect.poll(() => region.getByRole("row").count()).toBe(3);
    const cells = async (i: number) => region.getByRole("row").nth(i).getByRole("cell").allTextContents();
    expect(await region.getByRole("row").first().getByRole("columnheader").allTextContents()).toEqual([
      "Deal", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Comm.", "Swap", "Net",
    ]);
    expect(await cells(1)).toEqual(["#2", "EURUSD", "BUY", "0.10", "1.0812", "1.0833", "2026-03-04 08:00", "2026-03-04 11:40", "$-0.70", "$0.00", "+$0.00"]);
    expect(await cells(2)).toEqual(["#1", "EURUSD", "SELL", "0.10", "1.0812", "1.0833", "2026-03-04 09:40", "2026-03-04 10:40", "$-1.00", "$-0.25", "$-12.50"]);
    const net = region.getByRole("row").nth(2).getByRole("cell").last();
    expect(await net.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(248, 113, 113)");
    expect(await region.getByRole("row").nth(1).getByRole("cell").last().evaluate((e) => getComputedStyle(e).color)).toBe("rgb(74, 222, 128)");
    expect(await w.page.getByText("Net (30d):").textContent()).toContain("-$12.50");
  });

  it("says when there is nothing, and Refresh asks again", async () => {
    const be = b.get();
    const w = await be.open("panel-history", "panel=HISTORY");
    await w.page.getByText("No closed trades in the last 30 days.").waitFor();
    await w.page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => be.callsOf("panel-history", "bridge:GET_HISTORY").length).toBe(2);
  });

  it("a burst of closing positions asks for the history once, 750 ms after the last", async () => {
    const be = b.get();
    const w = await be.open("panel-history", "panel=HISTORY", { clock: true });
    await expect.poll(() => be.callsOf("panel-history", "bridge:GET_HISTORY").length).toBe(1);
    await be.emit({ type: "POSITIONS", items: [pos(1, 1), pos(2, 1), pos(3, 1)] });
    await be.emit({ type: "POSITIONS", items: [pos(2, 1), pos(3, 1)] });
    await w.page.clock.runFor(500);
    await be.emit({ type: "POSITIONS", items: [pos(3, 1)] });
    await w.page.clock.runFor(700);
    expect(be.callsOf("panel-history", "bridge:GET_HISTORY").length).toBe(1);
    await w.page.clock.runFor(60);
    await expect.poll(() => be.callsOf("panel-history", "bridge:GET_HISTORY").length).toBe(2);
  });

  it("follows the chosen time zone", async () => {
    const be = b.get();
    be.history = [deal({ closeTime: 1_772_620_800 })];
    const w = await be.open("main");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.emit({ type: "ACCOUNT_STATE", login: 1, serverTime: Math.floor(Date.now() / 1000) + 7200, balance: 1, equity: 1, margin: 0, freeMargin: 1, risk: { isLocked: false, permanentLock: false, lockReason: null, dailyLossUsed: 0, dailyLossLimit: 0, lossStreak: 0 } });
    await w.page.getByRole("tab", { name: /^History/ }).click();
    await w.page.getByRole("button", { name: "Refresh" }).click();
    const closed = () => w.page.getByRole("region", { name: "Closed MT5 trades" }).getByRole("row").nth(1).getByRole("cell").nth(7).textContent();
    await expect.poll(closed).toBe("2026-03-04 08:40");
    await w.page.getByLabel("Time zone").selectOption("Server");
    await expect.poll(closed).toBe("2026-03-04 10:40");
    await w.page.getByRole("button", { name: "Settings", exact: true }).click();
    await w.page.getByRole("dialog", { name: "Chart Settings" }).getByLabel("12-hour (2:30 PM)").check();
    await expect.poll(closed).toBe("2026-03-04 10:40 AM");
  });
});
