// The built page ranks its cascade layers as styles.css declares them, so the
// rules meant to win do: what is chosen looks chosen and the buy and sell
// colours show, in the main, chart and ticket windows at their own sizes.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { useBackend } from "./harness";
import type { FakeBackend } from "./standin";
import { DISCIPLINE_RULES } from "./fixtures";
import { FakeCloudService, signedIn } from "./cloud";
import { layerRanking, openingLayerList } from "../checks/csslayers";

const b = useBackend();

const DECLARED = openingLayerList(readFileSync(new URL("../src/styles.css", import.meta.url), "utf8"))!;
const ACCENT = "rgb(56, 189, 248)";
const MUTED = "rgb(140, 155, 179)";
const BUY = "rgb(21, 128, 61)";
const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };

const color = (l: Locator) => l.evaluate((e) => getComputedStyle(e).color);

async function open(be: FakeBackend, label: string, fragment: string, size: { width: number; height: number }, chart: boolean): Promise<Page> {
  const w = await be.open(label, fragment);
  await w.page.setViewportSize(size);
  if (chart) await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
  await be.connectEa();
  await be.emit(GOLD);
  await be.emit({ type: "TICK", symbol: "XAUUSD", bid: 2651.2, ask: 2651.5, spread: 30, ts: Date.now() });
  return w.page;
}

describe("the built stylesheets", () => {
  it("rank the layers as declared in every sheet the page loads", () => {
    const dist = process.env.VANTORIX_E2E_DIST!;
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const first = /<link rel="stylesheet"[^>]* href="\/([^"]+\.css)"/.exec(html)?.[1];
    expect(first, "the page links its stylesheet").toBeTruthy();
    // The sheet in the page's head comes first, so it alone sets the ranking; the sheets loaded later with their
    // panels must agree with it all the same, for a change in how the bundle splits them.
    expect(layerRanking(readFileSync(join(dist, first!), "utf8"))).toEqual(DECLARED);
    const sheets = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".css"));
    const wrong = sheets
      .map((f) => [f, layerRanking(readFileSync(join(dist, "assets", f), "utf8"))] as const)
      .filter(([, r]) => JSON.stringify(r) !== JSON.stringify(DECLARED.filter((n) => r.includes(n))));
    expect(wrong).toEqual([]);
  });
});

describe("what is chosen looks chosen", () => {
  it.each<[string, string, string, { width: number; height: number }]>([
    ["the main window at 1440x900", "main", "", { width: 1440, height: 900 }],
    ["the main window at 1080x720", "main", "", { width: 1080, height: 720 }],
    ["a chart window at 1200x760", "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", { width: 1200, height: 760 }],
  ])("%s: the timeframe, the trading mode and the drawing tool in use, and the position tools' colours", async (_name, label, fragment, size) => {
    const page = await open(b.get(), label, fragment, size, true);
    const tf = page.getByRole("group", { name: "Chart timeframe" });
    expect(await tf.getByRole("button", { name: "M15" }).getAttribute("aria-pressed")).toBe("true");
    expect(await color(tf.getByRole("button", { name: "M15" }))).toBe(ACCENT);
    expect(await color(tf.getByRole("button", { name: "H1" }))).toBe(MUTED);
    if (label === "main") {
      const mode = page.getByRole("group", { name: "Trading mode" });
      expect(await color(mode.getByRole("button", { name: "Live" }))).toBe(ACCENT);
      expect(await color(mode.getByRole("button", { name: "Backtest" }))).toBe(MUTED);
    }
    const tools = page.getByRole("toolbar", { name: "Chart drawing tools" });
    expect(await color(tools.getByRole("button", { name: "Crosshair & Select (Esc)" }))).toBe(ACCENT);
    expect(await color(tools.getByRole("button", { name: /^Long Position/ }))).toBe("rgb(22, 163, 74)");
    expect(await color(tools.getByRole("button", { name: /^Short Position/ }))).toBe("rgb(220, 38, 38)");
    // The ticket beside the chart keeps each price on one line.
    const quoteLines = await page.getByTestId("order-ticket").getByRole("button", { name: /^(SELL|BUY) / }).evaluateAll((els) =>
      els.map((el) => {
        const r = document.createRange();
        r.selectNodeContents(el);
        return new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size;
      }),
    );
    expect(quoteLines).toEqual([1, 1]);
  });

  it("the ticket window at 340x760: the chosen form and sizing, and a staged buy's confirm button in the buy colour", async () => {
    const be = b.get();
    await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    const page = await open(be, "panel-ticket", "panel=TICKET", { width: 340, height: 760 }, false);
    const ticket = page.getByTestId("order-ticket");
    for (const [group, chosen, other] of [["Ticket form", "Regular form", "One-click"], ["Sizing", "Lots", "Risk %"]]) {
      expect(await color(ticket.getByRole("group", { name: group }).getByRole("button", { name: chosen }))).not.toBe(MUTED);
      expect(await color(ticket.getByRole("group", { name: group }).getByRole("button", { name: other }))).toBe(MUTED);
    }
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    const confirm = ticket.getByRole("button", { name: /^Confirm BUY/ });
    await expect.poll(() => confirm.count()).toBe(1);
    expect(await confirm.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(BUY);
  });
});

describe("a chip one presses to choose shows that it is chosen", () => {
  it("the close dialog's reasons in the positions window at 960x440", async () => {
    const be = b.get();
    be.discipline = { ...be.discipline, rules: { ...DISCIPLINE_RULES, confirmManualClose: true } };
    const page = await open(be, "panel-positions", "panel=POSITIONS", { width: 960, height: 440 }, false);
    await be.emit({ type: "POSITIONS", items: [{ ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 0.1, openPrice: 2640, sl: 2630, tp: 2670, profit: 11.2, swap: 0, openTime: 1 }] });
    await page.getByTestId("position-7").getByRole("button", { name: "Close", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Why are you closing #7?" });
    const chosen = dialog.getByRole("button", { name: "News coming up" });
    const other = dialog.getByRole("button", { name: "End of my session" });
    const look = (l: Locator) => l.evaluate((e) => { const s = getComputedStyle(e); return [s.color, s.borderTopColor]; });
    const before = await look(chosen);
    await chosen.click();
    expect(await chosen.getAttribute("aria-pressed")).toBe("true");
    expect(await look(chosen)).toEqual([ACCENT, ACCENT]);
    expect(await look(other)).toEqual(before);
    expect(before).not.toContain(ACCENT);
  });
});

describe("a tab that cannot be opened looks it", () => {
  it("the analytics views an older cloud server has no figures for, in the main window at 1080x720", async () => {
    const be = b.get();
    // A summary without the breakdowns: only the Performance view can be shown.
    be.on("cloud_analytics_summary", () => ({
      tradeCount: 2, netPnl: 12.5, winRatePct: 50, profitFactor: 1.5, expectancy: 6.25, maxDrawdownUsd: 10, revengeTradeCount: 0,
      pnlBySession: {}, pnlBySymbol: { XAUUSD: 12.5 }, pnlByWeekday: {}, averageWin: 37.5, averageLoss: -25, averageHoldDuration: "0h10m0s", averageHoldSeconds: 600,
      equityCurve: [{ time: 1, cumulative: -25 }, { time: 2, cumulative: 12.5 }],
    }));
    const page = await open(be, "main", "", { width: 1080, height: 720 }, true);
    await page.getByRole("tab", { name: "Analytics" }).click();
    const views = page.getByRole("tablist", { name: "Analytics view" });
    await expect.poll(() => views.count()).toBe(1);
    const shut = views.getByRole("tab", { name: "Sessions" });
    expect(await shut.isDisabled()).toBe(true);
    const look = (l: Locator) => l.evaluate((e) => { const s = getComputedStyle(e); return [s.color, s.opacity, s.cursor]; });
    // Beside a tab of the dock that can be opened but is not open, the shut view reads as out of reach.
    const openable = page.getByRole("tab", { name: "Journal" });
    expect(await openable.getAttribute("aria-selected")).toBe("false");
    const [shutLook, openLook] = [await look(shut), await look(openable)];
    expect(Number(shutLook[1])).toBeLessThan(1);
    expect(shutLook[2]).toBe("default");
    expect(openLook[1]).toBe("1");
  });
});

describe("a chip that cannot be pressed looks it", () => {
  it("the selected drawing's share chip once the most drawings allowed are shared, in the main window at 1440x900", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc, "me@trader.io");
    const cloud = svc.drawingsOf("me@trader.io");
    for (let i = 0; i < 1000; i++) {
      const data = { id: `e${i}`, symbol: "EURUSD", tool: "HLINE", createdTimeframe: "M15", timeframes: ["M15"], p1: { time: 1_700_000_000, price: 1.1 + i / 1e4 }, locked: false, style: { color: "#38bdf8" }, shared: true, sharedOffsetSec: 0 };
      cloud.set(data.id, { id: data.id, symbol: "EURUSD", data });
    }
    const page = await open(be, "main", "", { width: 1440, height: 900 }, true);
    await page.getByRole("tab", { name: "Community" }).click();
    await page.getByRole("button", { name: "Create mentor profile" }).click();
    await page.getByPlaceholder("SarahFX").fill("AnnFX");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByTestId("mentor-handle").waitFor();
    const box = (await page.locator(".vx-chart").boundingBox())!;
    await page.keyboard.press("Alt+KeyH");
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.4);
    const share = page.getByTestId("selected-drawing").getByRole("button", { name: "Share with followers" });
    await expect.poll(() => share.getAttribute("title")).toBe("You share 1000 drawings, the most allowed. Stop sharing one first");
    expect(await share.isDisabled()).toBe(true);
    const [opacity, cursor] = await share.evaluate((e) => { const s = getComputedStyle(e); return [s.opacity, s.cursor]; });
    expect(Number(opacity)).toBeLessThan(1);
    expect(cursor).toBe("default");
  });
});

describe("a row of tabs one presses to filter shows the filter in force, as the dock shows its open tab", () => {
  it.each<[string, string, string, string, string]>([
    ["the journal's range", "panel-journal", "panel=JOURNAL", "Range", "30D"],
    ["the calendar's impact", "panel-calendar", "panel=CALENDAR", "Impact", "High + Medium"],
  ])("%s in a panel window at 960x440", async (_name, label, fragment, group, chosen) => {
    const be = b.get();
    signedIn(be, new FakeCloudService());
    const page = await open(be, label, fragment, { width: 960, height: 440 }, false);
    const buttons = page.getByRole("group", { name: group }).getByRole("button");
    await expect.poll(() => buttons.count()).toBeGreaterThan(1);
    const looks = await buttons.evaluateAll((els) => els.map((e) => { const s = getComputedStyle(e); return [e.textContent, e.getAttribute("aria-pressed"), s.color, s.borderBottomColor]; }));
    expect(looks.filter(([, pressed]) => pressed === "true").map(([text]) => text)).toEqual([chosen]);
    for (const [text, pressed, colour, line] of looks) {
      if (pressed === "true") expect([text, colour, line]).toEqual([chosen, "rgb(230, 237, 247)", ACCENT]);
      else expect([text, colour, line]).toEqual([text, MUTED, "rgba(0, 0, 0, 0)"]);
    }
  });
});
