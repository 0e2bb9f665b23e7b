import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import { FakeCloudService, installCloud, signedIn } from "./cloud";
import { RISK_RULES } from "./fixtures";

const b = useBackend();

const inMinutes = (min: number) => new Date(Date.now() + min * 60_000).toISOString();

describe("the calendar panel", () => {
  it("signed out it explains and calls nothing", async () => {
    const be = b.get();
    installCloud(be, new FakeCloudService());
    const w = await be.open("panel-calendar", "panel=CALENDAR");
    await w.page.getByText("in the top bar to load the economic calendar and AI impact briefs.").waitFor();
    expect(be.callsOf("panel-calendar", "cloud_calendar")).toHaveLength(0);
  });

  it("filters by impact, counts down to the next high-impact event, marks blocking events and opens a brief", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    be.risk = { accountLogin: null, rules: { ...RISK_RULES, newsFilterEnabled: true, newsBufferMinutes: 15 }, pendingRules: null };
    svc.calendar = [
      { id: "nfp", title: "Non-Farm Payrolls", currency: "USD", impact: "HIGH", eventTime: inMinutes(90), actual: null, forecast: "180K", previous: "", ai: { affectedInstruments: ["EURUSD", "XAUUSD"], bullishScenario: "USD up", bearishScenario: "USD down", volatilityWarning: "Wide spreads", model: "gemini-3.8-flash-lite", phase: "pre" } },
      { id: "cpi", title: "CPI y/y", currency: "EUR", impact: "HIGH", eventTime: inMinutes(-10), actual: "2.1%", forecast: "2.0%", previous: "1.9%" },
      { id: "pmi", title: "PMI", currency: "GBP", impact: "MEDIUM", eventTime: inMinutes(5) },
      { id: "bld", title: "Building Permits", currency: "USD", impact: "LOW", eventTime: inMinutes(30) },
    ];
    const w = await be.open("panel-calendar", "panel=CALENDAR", { clock: true });
    const p = w.page;
    const rows = p.getByTestId("calendar-row");
    await expect.poll(() => rows.count()).toBe(3);
    expect(await p.getByTestId("next-high").textContent()).toBe("Next high impact: USD Non-Farm Payrolls in 1h 30m");
    expect(await p.getByTestId("news-blocker").textContent()).toBe("News blocker on: ±15 min around high-impact events");
    expect(await rows.filter({ hasText: "Blocking EUR trades" }).count()).toBe(1);
    expect(await rows.filter({ hasText: "Blocking" }).count()).toBe(1);
    await p.getByRole("button", { name: "High", exact: true }).click();
    await expect.poll(() => rows.count()).toBe(2);
    await p.getByRole("button", { name: "All", exact: true }).click();
    await expect.poll(() => rows.count()).toBe(4);
    expect(await rows.first().textContent()).toContain("CPI y/y");

    await p.getByRole("button", { name: "Show AI impact brief for Non-Farm Payrolls" }).click();
    await p.getByText("AI brief by Gemini 3.8 Flash-Lite, before release. Typical reactions, not trading advice.").waitFor();
    await p.getByRole("button", { name: "Hide AI impact brief for Non-Farm Payrolls" }).click();
    await expect.poll(() => p.getByTestId("ai-brief").count()).toBe(0);

    // the clock for "now" moves on every 30 seconds
    await p.clock.fastForward(31 * 60_000);
    await expect.poll(() => p.getByTestId("next-high").textContent()).toBe("Next high impact: USD Non-Farm Payrolls in 59m");
  });

  it("reloads at most once a second however many calendar updates arrive", async () => {
    const be = b.get();
    signedIn(be, new FakeCloudService());
    const w = await be.open("panel-calendar", "panel=CALENDAR", { clock: true });
    const calls = () => be.callsOf("panel-calendar", "cloud_calendar").length;
    await expect.poll(calls).toBe(1);
    await expect.poll(() => w.listens.length).toBe(1);
    await w.page.clock.pauseAt(Date.now() + 5_000);
    for (let i = 0; i < 10; i++) await be.emit({ type: "CALENDAR_UPDATED" });
    await expect.poll(calls).toBe(2);
    await w.page.clock.runFor(999);
    expect(calls()).toBe(2);
    await w.page.clock.runFor(2);
    await expect.poll(calls).toBe(3);
    await w.page.clock.runFor(5_000);
    expect(calls()).toBe(3);
  });
});
