import { describe, expect, it } from "vitest";
import { recordStates, useBackend } from "./harness";
import { DISCIPLINE_RULES, makeBars } from "./fixtures";
import { defaultStops, seedDistance } from "../src/trading/sizing";
import type { FakeBackend, Window } from "./standin";

const b = useBackend();

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };
const TICK = { type: "TICK", symbol: "XAUUSD", bid: 2651.2, ask: 2651.5, spread: 30, ts: Date.now() };
const position = (over: object = {}) => ({ ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 0.1, openPrice: 2640, sl: 2630, tp: 2670, profit: 11.2, swap: 0, openTime: 1, ...over });

const sent = (be: FakeBackend, type: string, label = "main") => be.callsOf(label, `bridge:${type}`).map((c) => (c.args as any).command);

async function openTrading(be: FakeBackend): Promise<Window> {
  const w = await be.open("main");
  await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
  await be.connectEa();
  await be.emit(GOLD);
  await be.emit(TICK);
  await expect.poll(() => w.page.getByRole("button", { name: /^BUY 2651\.50/ }).count(), { timeout: 20_000 }).toBe(1);
  return w;
}

describe("order ticket", () => {
  it("stages a buy, refuses a wrong-side stop, then sends ORDER_SEND and shows its acknowledgement", async () => {
    const be = b.get();
    const w = await openTrading(be);
    const ticket = w.page.getByTestId("order-ticket");
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("BUY MARKET · 0.10 lots");
    const sl = await ticket.getByLabel("Stop-loss", { exact: true }).inputValue();
    const tp = await ticket.getByLabel("Take-profit", { exact: true }).inputValue();
    expect(Number(sl)).toBeLessThan(2651.5);
    expect(Number(tp)).toBeGreaterThan(2651.5);

    await ticket.getByLabel("Stop-loss", { exact: true }).fill("2660");
    await ticket.getByRole("button", { name: /^Confirm BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("ticket-message").textContent()).toBe("Stop-loss must be below the market price");
    expect(sent(be, "ORDER_SEND")).toEqual([]);

    await ticket.getByLabel("Stop-loss", { exact: true }).fill(sl);
    await ticket.getByRole("button", { name: /^Confirm BUY 0\.10/ }).click();
    await expect.poll(() => sent(be, "ORDER_SEND").length).toBe(1);
    const order = sent(be, "ORDER_SEND")[0];
    expect(order).toEqual({
      type: "ORDER_SEND",
      requestId: expect.stringMatching(/^ord_\d+$/),
      symbol: "XAUUSD",
      comment: "Vantorix",
      side: "BUY",
      action: "MARKET",
      price: 0,
      sl: Number(sl),
      tp: Number(tp),
      volume: 0.1,
    });
    await expect.poll(() => ticket.getByTestId("staged-banner").count()).toBe(0);
    await be.emit({ type: "EXECUTION_ACK", requestId: order.requestId, success: true, retcode: 10009, orderTicket: 991, dealTicket: 992, errorMessage: null });
    await expect.poll(() => ticket.getByTestId("ticket-ack").textContent()).toBe("Executed #991 (retcode 10009)");
  });

  it("Cancel drops the staged order's prices, so the next order takes its own default stops", async () => {
    const be = b.get();
    const w = await openTrading(be);
    const ticket = w.page.getByTestId("order-ticket");
    const field = (label: string) => ticket.getByLabel(label, { exact: true });
    await ticket.getByRole("button", { name: /^SELL/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("SELL MARKET · 0.10 lots");
    await expect.poll(async () => Number(await field("Stop-loss").inputValue())).toBeGreaterThan(2651.5);
    await ticket.getByRole("button", { name: "Cancel", exact: true }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").count()).toBe(0);
    expect([await field("Stop-loss").inputValue(), await field("Take-profit").inputValue()]).toEqual(["", ""]);

    // The cancelled sell's stop-loss (above the ask) would otherwise be taken as the buy's.
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("BUY MARKET · 0.10 lots");
    await expect.poll(async () => Number(await field("Take-profit").inputValue())).toBeGreaterThan(2651.5);
    await expect.poll(async () => Number(await field("Stop-loss").inputValue())).toBeGreaterThan(0);
    expect(Number(await field("Stop-loss").inputValue())).toBeLessThan(2651.2);

    // Escape on the chart drops the staged order the same way.
    await w.page.keyboard.press("Escape");
    await expect.poll(() => ticket.getByTestId("staged-banner").count()).toBe(0);
    expect([await field("Stop-loss").inputValue(), await field("Take-profit").inputValue()]).toEqual(["", ""]);
  });

  it("choosing the one-click form drops the staged order's prices, so a later order takes its own default stops", async () => {
    const be = b.get();
    be.risk = { ...be.risk, rules: { ...(be.risk.rules as object), requireStopLoss: false } };
    const w = await openTrading(be);
    const ticket = w.page.getByTestId("order-ticket");
    const field = (label: string) => ticket.getByLabel(label, { exact: true });
    await ticket.getByRole("button", { name: /^SELL/ }).click();
    await expect.poll(async () => Number(await field("Stop-loss").inputValue())).toBeGreaterThan(2651.5);
    await ticket.getByRole("button", { name: "One-click" }).click();
    await ticket.getByRole("button", { name: "Regular form" }).click();
    expect([await field("Stop-loss").inputValue(), await field("Take-profit").inputValue()]).toEqual(["", ""]);
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("BUY MARKET · 0.10 lots");
    await expect.poll(async () => Number(await field("Stop-loss").inputValue())).toBeGreaterThan(0);
    expect(Number(await field("Stop-loss").inputValue())).toBeLessThan(2651.2);
  });

  it("with a spread wider than the bars' range, the default stops lie beyond the price each side closes at", async () => {
    const be = b.get();
    const w = await openTrading(be);
    await be.emit({ ...TICK, bid: 2651.2, ask: 2751.2, spread: 10_000, ts: Date.now() });
    await expect.poll(() => w.page.getByRole("button", { name: /^BUY 2751\.20/ }).count()).toBe(1);
    const ticket = w.page.getByTestId("order-ticket");
    const sl = async () => Number(await ticket.getByLabel("Stop-loss", { exact: true }).inputValue());
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("BUY MARKET");
    await expect.poll(sl).toBeGreaterThan(0);
    expect(await sl()).toBeLessThan(2651.2);
    await ticket.getByRole("button", { name: "Cancel", exact: true }).click();
    await ticket.getByRole("button", { name: /^SELL/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("SELL MARKET");
    await expect.poll(sl).toBeGreaterThan(2751.2);
  });

  it("a refused send shows the refusal with the way out of the stop-loss rule", async () => {
    const be = b.get();
    be.bridge.set("ORDER_SEND", () => {
      throw new Error("Risk Guard: a stop-loss is required on every order");
    });
    const w = await openTrading(be);
    const ticket = w.page.getByTestId("order-ticket");
    await ticket.getByRole("button", { name: /^SELL/ }).click();
    await ticket.getByRole("button", { name: /^Confirm SELL/ }).click();
    await expect.poll(() => ticket.getByTestId("ticket-message").textContent()).toBe(
      "Risk Guard: a stop-loss is required on every order. To trade without SL, turn off “Require stop-loss” in Risk Guard Rules, or use the Regular form.",
    );
    // The refusal is the message; it is not repeated as a rejected acknowledgement.
    expect(await ticket.getByTestId("ticket-ack").count()).toBe(0);
    expect(await ticket.getByTestId("staged-banner").count()).toBe(1);
  });
});

describe("chart action menu", () => {
  it("a right click above the ask offers a sell limit and a buy stop; choosing one stages it, Escape closes the menu only", async () => {
    const be = b.get();
    const w = await openTrading(be);
    const box = (await w.page.locator(".vx-chart").boundingBox())!;
    const y = box.y + box.height * 0.05;
    // The pane's top holds prices above the ask: a sell limit and a buy stop.
    await w.page.mouse.click(box.x + box.width * 0.5, y, { button: "right" });
    const menu = w.page.getByRole("menu", { name: "Chart actions at this price" });
    await expect.poll(() => menu.getByRole("menuitem").allTextContents()).toEqual([
      expect.stringMatching(/^Sell limit XAUUSD @ \d+\.\d\d$/),
      expect.stringMatching(/^Buy stop XAUUSD @ \d+\.\d\d$/),
      expect.stringMatching(/^Add alert on XAUUSD at \d+\.\d\d$/),
      expect.stringMatching(/^Draw horizontal line at /),
      "Copy price",
    ]);
    // The first enabled item has the focus; the arrow keys wrap.
    await w.page.keyboard.press("ArrowUp");
    await expect.poll(() => w.page.evaluate(() => document.activeElement?.textContent)).toBe("Copy price");
    await w.page.keyboard.press("ArrowDown");
    await w.page.keyboard.press("Enter");
    const ticket = w.page.getByTestId("order-ticket");
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("SELL LIMIT");
    await expect.poll(() => menu.count()).toBe(0);
    await w.page.mouse.click(box.x + box.width * 0.5, y, { button: "right" });
    await expect.poll(() => menu.count()).toBe(1);
    await w.page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    expect(await ticket.getByTestId("staged-banner").count()).toBe(1);
    // The "+" at the pointer's price opens the same menu.
    await w.page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.6);
    const plus = w.page.getByRole("button", { name: "Chart actions at this price" });
    await expect.poll(() => plus.isVisible()).toBe(true);
    await plus.click();
    await expect.poll(() => menu.getByRole("menuitem").count()).toBeGreaterThan(2);
  });
});

describe("trade lines", () => {
  it("dragging a position's stop-loss line sends MODIFY_POSITION with the take-profit unchanged", async () => {
    const be = b.get();
    const w = await openTrading(be);
    await be.emit({ type: "POSITIONS", items: [position()] });
    const find = () =>
      w.page.evaluate(() => {
        const host = document.querySelector(".vx-chart") as any;
        const r = host.getBoundingClientRect();
        const l = host.__vxLines?.layout().find((x: any) => x.id === "p7:sl");
        return l && l.y !== null ? { x: r.left + 80, y: r.top + l.y } : null;
      });
    await expect.poll(find, { timeout: 20_000 }).not.toBeNull();
    const at = (await find())!;
    // 5 px off the line still picks it.
    await w.page.mouse.move(at.x, at.y + 5);
    await w.page.mouse.down();
    await w.page.mouse.move(at.x, at.y - 40, { steps: 6 });
    await w.page.mouse.up();
    await expect.poll(() => sent(be, "MODIFY_POSITION").length).toBe(1);
    const m = sent(be, "MODIFY_POSITION")[0];
    expect(m).toMatchObject({ type: "MODIFY_POSITION", ticket: 7, tp: 2670 });
    expect(m.requestId).toMatch(/^mod_\d+$/);
    expect(m.sl).toBeGreaterThan(2630);
    expect(m.sl).toBeLessThan(2651.2);
  });
});

describe("positions panel", () => {
  it("closing by hand asks for a reason when the discipline rules want one, and sends it", async () => {
    const be = b.get();
    be.discipline = { ...be.discipline, rules: { ...DISCIPLINE_RULES, confirmManualClose: true } };
    const w = await openTrading(be);
    await be.emit({ type: "POSITIONS", items: [position()] });
    const row = w.page.getByTestId("position-7");
    expect(await row.locator("td").first().textContent()).toBe("#7");
    await row.getByRole("button", { name: "Close", exact: true }).click();
    const dialog = w.page.getByRole("dialog", { name: "Why are you closing #7?" });
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Close #7" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "News coming up" }).click();
    await dialog.getByRole("button", { name: "Close #7" }).click();
    await expect.poll(() => sent(be, "CLOSE_POSITION")).toEqual([
      { type: "CLOSE_POSITION", requestId: expect.stringMatching(/^cls_\d+_7$/), ticket: 7, volume: 0, reason: "News coming up" },
    ]);
  });

  it("groups two buys, shows mixed stops, and moves both stops to their entries", async () => {
    const be = b.get();
    const w = await openTrading(be);
    await be.emit({ type: "POSITIONS", items: [position(), position({ ticket: 8, openPrice: 2645, sl: 2635 })] });
    const group = w.page.getByTestId("group-XAUUSD:BUY");
    await expect.poll(() => group.textContent()).toContain("mixed");
    await group.getByRole("button", { name: "BE" }).click();
    await expect.poll(() => sent(be, "MODIFY_POSITION").map((c) => [c.ticket, c.sl, c.tp])).toEqual([
      [7, 2640, 2670],
      [8, 2645, 2670],
    ]);
  });
});

describe("backtest mode", () => {
  it("the ticket and panels trade the backtest account once the replay has opened it", async () => {
    const be = b.get();
    be.risk = { ...be.risk, rules: { ...(be.risk.rules as object), requireStopLoss: false } };
    const w = await openTrading(be);
    await w.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
    const ticket = w.page.getByTestId("order-ticket");
    await expect.poll(() => ticket.getByTestId("ticket-backtest-note").textContent()).toBe(
      "Backtest mode is on. Pick where the replay starts on the main chart to open the backtest account.",
    );
    await w.page.getByRole("tab", { name: /^Open Positions/ }).click();
    await expect.poll(() => w.page.getByText("No open backtest positions.").count()).toBe(1);

    const day = Math.floor(be.ratesEnd / 86_400) * 86_400 - 86_400;
    await w.page.getByLabel("Start day").fill(new Date(day * 1000).toISOString().slice(0, 10));
    await w.page.getByRole("button", { name: "Go" }).click();
    await expect.poll(() => ticket.getByTestId("ticket-backtest-account").textContent(), { timeout: 20_000 }).toMatch(/^Balance\$10000\.00Equity\$10000\.00Open P\/L\+\$0\.00$/);
    await expect.poll(() => ticket.getByRole("button", { name: /^BUY \d+\.\d\d/ }).count()).toBe(1);

    // The regular form prices from the replay, not from the live market meanwhile: its default
    // stops lie around the backtest's ask at the replayed bars' average range, so the account takes them.
    await be.emit({ ...TICK, bid: 3100, ask: 3100.3, ts: Date.now() });
    const replayed = makeBars("XAUUSD", "M15", 15, { before: day, end: be.ratesEnd });
    const ask = Math.round((replayed[14].close + 10 * GOLD.point) * 100) / 100;
    const stops = defaultStops("BUY", ask, seedDistance(replayed, { digits: 2, point: 0.01 }), 2);
    // Whenever the ticket shows the staged order, its fields show the stops it stages: never a
    // Confirm beside a stop-loss that reads "Not set", not even for the render that stages it.
    const stagedStops = await recordStates(w.page, () => {
      const t = document.querySelector('[data-testid="order-ticket"]');
      if (!t?.querySelector('[data-testid="staged-banner"]')) return null;
      return ["Stop-loss", "Take-profit"].map((name) => t.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)?.value);
    });
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => ticket.getByTestId("staged-banner").textContent()).toContain("BUY MARKET · 0.10 lots");
    expect(await stagedStops()).toEqual([[stops.sl.toFixed(2), stops.tp.toFixed(2)]]);
    await ticket.getByRole("button", { name: /^Confirm BUY 0\.10/ }).click();
    await expect.poll(() => w.page.getByTestId("position-1").textContent()).toContain(ask.toFixed(2));
    expect(await ticket.getByTestId("ticket-message").count()).toBe(0);

    await ticket.getByRole("button", { name: "One-click" }).click();
    await ticket.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => w.page.getByRole("button", { name: /^Close/ }).count()).toBeGreaterThan(0);
    // The session's own rules want a stop-loss: the order went through, and the ticket says what it broke.
    await expect.poll(() => ticket.getByTestId("rule-warnings").textContent()).toBe(
      "Done, but it breaks this session's rules:Risk Guard: no stop-loss (your rules need one).Dismiss rule warnings",
    );
    await ticket.getByRole("button", { name: "Dismiss rule warnings" }).click();
    await expect.poll(() => ticket.getByTestId("rule-warnings").count()).toBe(0);
    expect(be.callsOf("main", "bridge:ORDER_SEND")).toEqual([]);
  });

  it("the live market's restrictions and the live rules do not bind the backtest account, which manages by its own symbol data", async () => {
    const be = b.get();
    // Live: the session is closed, the Risk Guard wants a stop-loss and a reason before a close by hand.
    be.discipline = { ...be.discipline, rules: { ...DISCIPLINE_RULES, confirmManualClose: true } };
    const w = await openTrading(be);
    await be.emit({ ...GOLD, sessionOpen: false });
    const ticket = w.page.getByTestId("order-ticket");
    await expect.poll(() => ticket.getByRole("note").textContent()).toBe("Market closed");

    await w.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
    await w.page.getByRole("tab", { name: /^Open Positions/ }).click();
    const day = Math.floor(be.ratesEnd / 86_400) * 86_400 - 86_400;
    await w.page.getByLabel("Start day").fill(new Date(day * 1000).toISOString().slice(0, 10));
    await w.page.getByRole("button", { name: "Go" }).click();
    await expect.poll(() => ticket.getByTestId("ticket-backtest-account").count(), { timeout: 20_000 }).toBe(1);
    expect(await ticket.getByRole("note").count()).toBe(0);
    const oneClick = ticket.getByRole("button", { name: "One-click" });
    expect(await oneClick.isDisabled()).toBe(false);
    await oneClick.click();
    const buy = ticket.getByRole("button", { name: /^BUY \d+\.\d\d/ });
    await expect.poll(() => buy.isDisabled()).toBe(false);
    await buy.click();
    const row = w.page.locator('[data-testid^="position-"]');
    await expect.poll(() => row.count()).toBe(1);

    // The account was opened with a 0.01 step; later live symbol data with a 0.1 step does not size its closes.
    await be.emit({ ...GOLD, sessionOpen: false, volumeMin: 0.1, volumeStep: 0.1 });
    await expect.poll(() => row.getByRole("button", { name: "50%" }).isDisabled()).toBe(false);
    await row.getByRole("button", { name: "Close", exact: true }).click();
    await expect.poll(() => w.page.getByText("No open backtest positions.").count()).toBe(1);
    expect(await w.page.getByRole("dialog").count()).toBe(0);
    expect(be.callsOf("main", "bridge:ORDER_SEND")).toEqual([]);
    expect(be.callsOf("main", "bridge:CLOSE_POSITION")).toEqual([]);
  });
});
