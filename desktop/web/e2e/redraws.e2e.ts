import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBackend, painted } from "./harness";
import { CHART_SETTINGS_KEY } from "../src/contract/settings";

const b = useBackend();

// Counts, from outside the page's code: React commits through the hook a
// developer tool would install, and drawing calls on every 2D canvas (the
// chart's panes, its price lines and overlays all paint through them).
const COUNTERS = () => {
  const w = window as any;
  w.__vxCount = { commits: 0, paints: 0 };
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: () => void w.__vxCount.commits++,
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    checkDCE: () => {},
  };
  const proto = CanvasRenderingContext2D.prototype as any;
  for (const name of ["clearRect", "fillRect", "fillText", "stroke", "fill", "drawImage"]) {
    const plain = proto[name];
    proto[name] = function (this: unknown, ...args: unknown[]) {
      w.__vxCount.paints++;
      return plain.apply(this, args);
    };
  }
};

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };
const account = (equity = 10_000) => ({
  type: "ACCOUNT_STATE",
  login: 5551,
  serverTime: Math.floor(Date.now() / 1000),
  balance: 10_000,
  equity,
  margin: 0,
  freeMargin: equity,
  risk: { isLocked: false, permanentLock: false, lockReason: null, dailyLossUsed: 0, dailyLossLimit: 300, lossStreak: 0 },
});
const positions = (profit = 11.2, sl = 2630) => ({
  type: "POSITIONS",
  items: [
    { ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 0.1, openPrice: 2640, sl, tp: 2670, profit, swap: 0, openTime: 1 },
    { ticket: 8, symbol: "EURUSD", side: "SELL", volume: 1, openPrice: 1.08, sl: 1.09, tp: 0, profit: -3, swap: 0, openTime: 2 },
  ],
});
const orders = () => ({
  type: "PENDING_ORDERS",
  items: [{ ticket: 9, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.2, price: 2600, sl: 2590, tp: 0, setupTime: 3 }],
});
const otherTick = (n: number) => ({ type: "TICK", symbol: "EURUSD", bid: 1.08 + n / 1e5, ask: 1.0802 + n / 1e5, spread: 2, ts: Date.now() });

const counts = (pages: Page[]) => Promise.all(pages.map((p) => p.evaluate(() => ({ ...(window as any).__vxCount }))));
const reset = (pages: Page[]) => Promise.all(pages.map((p) => p.evaluate(() => void Object.assign((window as any).__vxCount, { commits: 0, paints: 0 }))));

describe("snapshots that change nothing", () => {
  it("redraw neither the chart nor the panels; a moved stop does", async () => {
    const be = b.get();
    // The candle countdown ticks by itself every second; it is off here so
    // that every commit the counter sees comes from the snapshots.
    await be.context.addInitScript(([key]) => localStorage.setItem(key, JSON.stringify({ showCandleTimer: false })), [CHART_SETTINGS_KEY]);
    await be.context.addInitScript(COUNTERS);
    const main = await be.open("main");
    const panel = await be.open("panel-positions", "panel=POSITIONS");
    const chart = await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    const pages = [main.page, panel.page, chart.page];
    for (const w of [main, chart]) await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    await be.connectEa();
    await be.emit(GOLD);
    await be.emit(account());
    await be.emit(positions());
    await be.emit(orders());
    await expect.poll(() => panel.page.getByTestId("position-8").count()).toBe(1);
    await expect.poll(() => main.page.getByTestId("risk-badge").textContent()).toContain("Daily DD");
    for (const p of pages) await painted(p);
    await reset(pages);

    for (let i = 0; i < 5; i++) {
      await be.emit(account());
      await be.emit(positions());
      await be.emit(orders());
      await be.emit(otherTick(i));
      for (const p of pages) await painted(p);
    }
    expect(await counts(pages)).toEqual([
      { commits: 0, paints: 0 },
      { commits: 0, paints: 0 },
      { commits: 0, paints: 0 },
    ]);

    // A tick of the chart's symbol moves the candle and nothing React draws.
    await be.emit({ type: "TICK", symbol: "XAUUSD", bid: 2651.2, ask: 2651.5, spread: 30, ts: Date.now() });
    await expect.poll(async () => (await counts([main.page]))[0].paints).toBeGreaterThan(0);
    await painted(main.page);
    expect((await counts([main.page]))[0].commits).toBe(0);
    await reset(pages);

    // Equity and profit move: the figures re-render, the chart shows neither;
    // the chart window, whose ticket sizes in lots, shows no equity at all.
    await be.emit(account(10_050));
    await be.emit(positions(61.2));
    await expect.poll(() => main.page.locator(".vx-topbar").textContent()).toContain("Equity $10050.00");
    for (const p of pages) await painted(p);
    const [moved, , still] = await counts(pages);
    expect(moved.commits).toBeGreaterThan(0);
    expect(moved.paints).toBe(0);
    expect(still).toEqual({ commits: 0, paints: 0 });

    // Sized by risk, the ticket follows the equity again: 1 % of it over a
    // $1,000-a-lot stop distance.
    const ticket = chart.page.getByTestId("order-ticket");
    await ticket.getByRole("button", { name: "Risk %" }).click();
    await ticket.getByLabel("Stop-loss", { exact: true }).fill("2641.5");
    await expect.poll(() => ticket.getByTestId("calculated-volume").textContent()).toContain("0.10 lots");
    await be.emit(account(20_100));
    await expect.poll(() => ticket.getByTestId("calculated-volume").textContent()).toContain("0.20 lots");

    // A stop that moves is drawn.
    await be.emit(positions(61.2, 2635));
    await expect.poll(async () => (await counts([main.page]))[0].paints).toBeGreaterThan(0);
  });
});
