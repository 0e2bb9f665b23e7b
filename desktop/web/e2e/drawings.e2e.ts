import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBackend } from "./harness";
import type { FakeBackend } from "./standin";

const b = useBackend();

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };

const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("vantorix:drawings:v2") ?? "[]"));

async function openChart(be: FakeBackend) {
  const w = await be.open("main");
  await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
  // A connected terminal keeps the MT5 set-up dialog from opening over the chart.
  await be.connectEa();
  const box = (await w.page.locator(".vx-chart").boundingBox())!;
  return { w, at: (fx: number, fy: number) => ({ x: box.x + box.width * fx, y: box.y + box.height * fy }) };
}

async function clickAt(page: Page, p: { x: number; y: number }) {
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.up();
}

describe("drawings", () => {
  it("draws a horizontal line from its key, stores it, and undoes and redoes its edits", async () => {
    const be = b.get();
    const { w, at } = await openChart(be);
    await w.page.keyboard.press("Alt+KeyH");
    await expect.poll(() => w.page.getByRole("button", { name: "Horizontal Line (PDH/PDL)" }).getAttribute("aria-pressed")).toBe("true");
    await clickAt(w.page, at(0.5, 0.4));
    await expect.poll(() => stored(w.page)).toHaveLength(1);
    const [d] = await stored(w.page);
    expect(d).toMatchObject({ id: expect.stringMatching(/^draw_\d+_[0-9a-z]{4}$/), symbol: "XAUUSD", tool: "HLINE", createdTimeframe: "M15", locked: false });
    expect(d.style).toMatchObject({ color: "#38bdf8", lineWidth: 2, showPriceLabels: true });
    await expect.poll(() => w.page.getByTestId("selected-drawing").count()).toBe(1);
    // The tool went back to the crosshair.
    expect(await w.page.getByRole("button", { name: "Crosshair & Select (Esc)" }).getAttribute("aria-pressed")).toBe("true");

    await w.page.getByTestId("selected-drawing").getByRole("button", { name: "Colour #ef4444" }).click();
    await expect.poll(async () => (await stored(w.page))[0]?.style.color).toBe("#ef4444");
    await w.page.keyboard.press("Control+z");
    await expect.poll(async () => (await stored(w.page))[0]?.style.color).toBe("#38bdf8");
    await w.page.keyboard.press("Control+z");
    await expect.poll(() => stored(w.page)).toHaveLength(0);
    await w.page.keyboard.press("Control+y");
    await expect.poll(() => stored(w.page)).toHaveLength(1);

    // Another window loads the stored list and follows this window's writes.
    const other = await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    const clear = other.page.getByRole("button", { name: "Clear XAUUSD drawings" });
    await expect.poll(() => clear.isEnabled(), { timeout: 20_000 }).toBe(true);
    await w.page.bringToFront();
    await w.page.keyboard.press("Control+z");
    await expect.poll(() => clear.isEnabled()).toBe(false);
  });

  it("pastes a copied drawing as a new one and ignores other text", async () => {
    const be = b.get();
    const { w, at } = await openChart(be);
    await w.page.keyboard.press("Alt+KeyT");
    await clickAt(w.page, at(0.4, 0.5));
    await clickAt(w.page, at(0.6, 0.3));
    await expect.poll(() => stored(w.page)).toHaveLength(1);
    const copied = await w.page.evaluate(() => {
      const dt = new DataTransfer();
      document.dispatchEvent(new ClipboardEvent("copy", { clipboardData: dt, bubbles: true, cancelable: true }));
      return dt.getData("text/plain");
    });
    expect(JSON.parse(copied)).toMatchObject({ format: "vantorix/drawing", version: 1, drawing: { tool: "TRENDLINE" } });
    const paste = (text: string) =>
      w.page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.setData("text/plain", t);
        return document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      }, text);
    await w.page.mouse.move(10, 10);
    expect(await paste("just words")).toBe(true);
    expect(await paste(copied)).toBe(false);
    await expect.poll(() => stored(w.page)).toHaveLength(2);
    const [a, c] = await stored(w.page);
    expect(c.id).not.toBe(a.id);
    expect(c.tool).toBe("TRENDLINE");
    expect(c.p2.time - c.p1.time).toBe(a.p2.time - a.p1.time);
  });

  it("a long position drawing fills the ticket's entry, stop and target", async () => {
    const be = b.get();
    const { w, at } = await openChart(be);
    await be.emit(GOLD);
    await be.emit({ type: "TICK", symbol: "XAUUSD", bid: 2651.2, ask: 2651.5, spread: 30, ts: Date.now() });
    await w.page.keyboard.press("Alt+KeyL");
    await clickAt(w.page, at(0.5, 0.5));
    await expect.poll(() => stored(w.page)).toHaveLength(1);
    const [d] = await stored(w.page);
    expect(d.tool).toBe("LONG_POSITION");
    expect(d.p2.price).toBeGreaterThan(d.p1.price);
    expect(d.p3.price).toBeLessThan(d.p1.price);
    const ticket = w.page.getByTestId("order-ticket");
    await expect.poll(() => ticket.getByLabel("Stop-loss", { exact: true }).inputValue()).toBe(d.p3.price.toFixed(2));
    expect(await ticket.getByLabel("Take-profit", { exact: true }).inputValue()).toBe(d.p2.price.toFixed(2));
  });
});

describe("editing drawings", () => {
  it("drags a drawing as one undo step, keeps a locked one in place, and finishes a path with Enter", async () => {
    const be = b.get();
    const { w, at } = await openChart(be);
    await w.page.keyboard.press("Alt+KeyR");
    await clickAt(w.page, at(0.3, 0.3));
    await clickAt(w.page, at(0.5, 0.5));
    await expect.poll(() => stored(w.page)).toHaveLength(1);
    const [before] = await stored(w.page);
    expect(before.tool).toBe("RECTANGLE");

    // Drag the rectangle by its filled body.
    const from = at(0.4, 0.4);
    await w.page.mouse.move(from.x, from.y);
    await w.page.mouse.down();
    for (let i = 1; i <= 5; i++) await w.page.mouse.move(from.x + 12 * i, from.y + 8 * i);
    await w.page.mouse.up();
    await expect.poll(async () => (await stored(w.page))[0].p1.time).toBeGreaterThan(before.p1.time);
    const [moved] = await stored(w.page);
    expect(moved.p2.time - moved.p1.time).toBe(before.p2.time - before.p1.time);
    expect(moved.p1.price).toBeLessThan(before.p1.price);
    await w.page.keyboard.press("Control+z");
    await expect.poll(async () => (await stored(w.page))[0].p1).toEqual(before.p1);

    // Locked, it stays where it is.
    await clickAt(w.page, from);
    await w.page.getByRole("button", { name: "Lock drawing position" }).click();
    await w.page.mouse.move(from.x, from.y);
    await w.page.mouse.down();
    for (let i = 1; i <= 5; i++) await w.page.mouse.move(from.x + 12 * i, from.y + 8 * i);
    await w.page.mouse.up();
    await expect.poll(async () => (await stored(w.page))[0].locked).toBe(true);
    expect((await stored(w.page))[0].p1).toEqual(before.p1);

    // A path takes each click; Backspace drops the last point, Enter finishes it.
    await w.page.keyboard.press("Escape");
    await w.page.keyboard.press("Alt+KeyP");
    for (const [fx, fy] of [[0.6, 0.6], [0.65, 0.5], [0.7, 0.55], [0.75, 0.45]]) await clickAt(w.page, at(fx, fy));
    await w.page.keyboard.press("Backspace");
    await w.page.keyboard.press("Enter");
    await expect.poll(() => stored(w.page)).toHaveLength(2);
    const path = (await stored(w.page))[1];
    expect(path.tool).toBe("PATH");
    expect(path.points).toHaveLength(3);
    expect(path.p1).toEqual(path.points[0]);
  });
});
