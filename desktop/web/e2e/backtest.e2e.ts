import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import type { FakeBackend, Window } from "./standin";

const b = useBackend();

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };
const DAY = 86_400;

/** Yesterday's date on the bars' clock, and its 00:00 as the replay bar shows it. */
function yesterday(be: FakeBackend) {
  const start = Math.floor(be.ratesEnd / DAY) * DAY - DAY;
  const iso = new Date(start * 1000).toISOString();
  return { date: iso.slice(0, 10), start };
}

async function openMain(be: FakeBackend, label = "main", clock = false): Promise<Window> {
  const w = await be.open(label, "", { clock });
  await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).not.toBe("0");
  await be.connectEa();
  await be.emit(GOLD);
  return w;
}

async function startYesterday(be: FakeBackend, w: Window) {
  await w.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
  await w.page.getByText("Click a candle to start from it, or pick a day:").waitFor();
  const { date } = yesterday(be);
  await w.page.getByLabel("Start day").fill(date);
  await w.page.getByRole("button", { name: "Go" }).click();
  await expect.poll(() => w.page.getByTestId("replay-cursor").textContent()).toBe(`${date} 00:00`);
}

describe("chart replay", () => {
  it("starts at a picked day with background pages, steps, plays and reaches the present", async () => {
    const be = b.get();
    const w = await openMain(be, "main", true);
    await startYesterday(be, w);
    const pages = be.callsOf("main", "bridge:GET_RATES").map((c) => (c.args as any).command).filter((c) => c.requestId.startsWith("bg_rates_"));
    expect(pages.slice(0, 3).map((c) => [c.timeframe, c.before])).toEqual([
      ["M15", yesterday(be).start],
      ["M15", yesterday(be).start - 900 + 3000 * 900 + 1],
      ["M1", yesterday(be).start + 3000 * 60 + 1],
    ]);
    await w.page.getByRole("button", { name: "Forward one bar (Shift+→)" }).click();
    await expect.poll(() => w.page.getByTestId("replay-cursor").textContent()).toBe(`${yesterday(be).date} 00:15`);
    // The keyboard steps too, when no field has the focus.
    await w.page.locator("body").click({ position: { x: 5, y: 5 } });
    await w.page.keyboard.press("Shift+ArrowRight");
    await expect.poll(() => w.page.getByTestId("replay-cursor").textContent()).toBe(`${yesterday(be).date} 00:30`);

    await w.page.getByLabel("Playback speed").selectOption({ label: "10 bars / s" });
    await w.page.getByRole("button", { name: "Play (Space)" }).click();
    // Fast-forward the page's clock until the replay has caught up with the present.
    await expect
      .poll(
        async () => {
          await w.page.clock.runFor(2_000);
          return w.page.getByTestId("replay-note").textContent().catch(() => null);
        },
        { timeout: 20_000 },
      )
      .toBe("Reached the present.");
    expect(await w.page.getByRole("button", { name: "Play (Space)" }).isDisabled()).toBe(true);
    await w.page.getByRole("button", { name: "Return to the live chart" }).click();
    await w.page.getByTestId("replay-bar").waitFor({ state: "detached" });
    expect(w.errors).toEqual([]);
  });
});

describe("backtest sessions", () => {
  it("a trade stores the session; a new main window continues it; a chart window shows the notice", async () => {
    const be = b.get();
    be.risk = { ...be.risk, rules: { ...(be.risk.rules as object), requireStopLoss: false } };
    const w = await openMain(be);
    await startYesterday(be, w);
    await w.page.getByRole("tab", { name: "Backtest Sessions" }).waitFor();
    await w.page.getByTestId("running-session").waitFor();

    const chart = await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    await chart.page.getByTestId("backtest-notice").waitFor();
    expect(await chart.page.getByTestId("backtest-notice").textContent()).toBe(
      "Backtest mode is on. The backtest runs on the main window's chart. This chart comes back when you switch to Live.",
    );

    await w.page.getByRole("button", { name: "One-click" }).click();
    await w.page.getByLabel("Volume (Lots)").fill("0.1");
    await w.page.getByRole("button", { name: /^BUY/ }).click();
    await w.page.getByTestId("session-row").waitFor();
    expect(await w.page.getByTestId("session-row").textContent()).toContain("0 trades · 1 open");
    expect(be.callsOf("main", "bridge:ORDER_SEND")).toEqual([]);
    await w.page.getByRole("button", { name: "Forward one bar (Shift+→)" }).click();
    await expect.poll(() => w.page.getByTestId("replay-cursor").textContent()).toBe(`${yesterday(be).date} 00:15`);
    // Closing the window stores where the session stands.
    const closed = w.page.waitForEvent("close");
    await w.page.close({ runBeforeUnload: true });
    await closed;

    const again = await openMain(be, "main");
    await again.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
    await again.page.getByRole("tab", { name: "Backtest Sessions" }).click();
    await again.page.getByRole("button", { name: "Continue" }).click();
    await again.page.getByTestId("running-session").waitFor();
    await expect.poll(() => again.page.getByTestId("replay-cursor").textContent()).toBe(`${yesterday(be).date} 00:15`);
    expect(await again.page.getByText("Backtest balance").count()).toBe(1);
    expect(await again.page.getByTestId("session-row").getByText("Running").count()).toBe(1);
    expect([w.errors, again.errors, chart.errors]).toEqual([[], [], []]);
  });
});

describe("the backtest account in the dock", () => {
  it("Flatten All closes the backtest position; history, analytics and the rules tabs read the session", async () => {
    const be = b.get();
    be.risk = { ...be.risk, rules: { ...(be.risk.rules as object), requireStopLoss: false } };
    const w = await openMain(be);
    await startYesterday(be, w);
    await w.page.getByTestId("running-session").waitFor();
    await w.page.getByRole("button", { name: "One-click" }).click();
    await w.page.getByLabel("Volume (Lots)").fill("0.1");
    await w.page.getByRole("button", { name: /^BUY/ }).click();
    await w.page.getByRole("tab", { name: "Open Positions (1)" }).click();
    await w.page.getByRole("button", { name: "Flatten All" }).click();
    await w.page.getByRole("dialog", { name: "Flatten All" }).getByRole("button", { name: "Flatten All" }).click();
    await w.page.getByRole("tab", { name: "History (1)" }).click();
    const row = w.page.getByRole("region", { name: "Closed backtest trades" }).locator("tbody tr");
    await expect.poll(() => row.count()).toBe(1);
    expect(await row.locator("td").nth(8).textContent()).toBe("Manual");
    expect(be.callsOf("main", "bridge:CLOSE_ALL")).toEqual([]);

    await w.page.getByRole("tab", { name: "Backtest Sessions" }).click();
    await w.page.getByTestId("running-session").getByRole("button", { name: "Report" }).click();
    const report = w.page.getByRole("dialog", { name: /^Backtest report: XAUUSD M15 · from / });
    await report.getByText("Closed trades").waitFor();
    expect(await report.locator("tbody tr").count()).toBe(1);
    expect(await report.getByTestId("report-figures").locator("dt").allTextContents()).toEqual([
      "Net P/L",
      "Return",
      "Trades",
      "Win rate",
      "Profit factor",
      "Avg R",
      "Expectancy",
      "Max drawdown",
      "Avg win / loss",
      "Largest win / loss",
      "Losing streak",
      "Commission",
    ]);
    await report.getByRole("button", { name: "Close" }).click();
    await report.waitFor({ state: "detached" });

    await w.page.getByRole("tab", { name: "Analytics" }).click();
    await w.page.getByText("Backtest session · XAUUSD").waitFor();
    // The chart's time display is UTC until the user picks another zone.
    expect(await w.page.getByTestId("zone-badge").textContent()).toBe("UTC");
    expect(await w.page.getByTestId("revenge").textContent()).toBe("Trades opened within 5 minutes of a losing trade closing: 0");
    // The calendar opens on the month of the last trade, with the week's sum beside each week.
    await w.page.getByRole("tablist", { name: "Analytics view" }).getByRole("tab", { name: "Calendar" }).click();
    await w.page.getByTestId("calendar").waitFor();
    expect(await w.page.getByTestId("calendar").locator("th").allTextContents()).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Week"]);
    expect(await w.page.getByTestId("calendar").locator(`td[title^="${yesterday(be).date}: "]`).count()).toBe(1);
    await w.page.getByRole("tablist", { name: "Analytics view" }).getByRole("tab", { name: "Sessions" }).click();
    await w.page.getByRole("img", { name: "Net P&L by group; the table lists every value" }).waitFor();
    await w.page.getByLabel("Measure").selectOption({ label: "Trades" });
    await w.page.getByRole("img", { name: "Trades by group; the table lists every value" }).waitFor();

    await w.page.getByRole("tab", { name: "Risk Guard Rules" }).click();
    await w.page.getByTestId("session-rules-note").waitFor();
    expect(await w.page.getByTestId("session-rules-note").textContent()).toMatch(/^These rules belong to this XAUUSD M15 · from \d{4}-\d{2}-\d{2} backtest session only\./);
    await w.page.getByRole("button", { name: "Save session rules" }).click();
    await w.page.getByText("Saved for this session. New sessions start with these too.").waitFor();
    expect(be.callsOf("main", "update_risk_rules")).toEqual([]);
    expect(w.errors).toEqual([]);
  });
});

describe("picking the start on the chart", () => {
  it("a click on a candle while picking starts the replay at the end of that candle", async () => {
    const be = b.get();
    const w = await openMain(be);
    await w.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
    await w.page.getByText("Click a candle to start from it, or pick a day:").waitFor();
    const box = (await w.page.getByTestId("chart").boundingBox())!;
    await w.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await w.page.getByTestId("replay-chart").waitFor();
    await expect.poll(() => w.page.getByTestId("replay-cursor").textContent()).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:(00|15|30|45)$/);
    // The replay asked for the bars before the clicked candle's time.
    const first = be.callsOf("main", "bridge:GET_RATES").map((c) => (c.args as any).command).find((c) => c.requestId.startsWith("bg_rates_"));
    expect(first).toMatchObject({ symbol: "XAUUSD", timeframe: "M15", count: 3000 });
    expect(first.before % 900).toBe(1);
    expect(w.errors).toEqual([]);
  });
});
