// Each window kind at its own size: what the trader needs is on screen and
// whole, and every popover and dialog goes away on Escape and on a press
// outside it.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { listening, useBackend } from "./harness";
import type { FakeBackend } from "./standin";
import { makeBars } from "./fixtures";

const b = useBackend();

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };
const tick = (bid: number) => ({ type: "TICK", symbol: "XAUUSD", bid, ask: bid + 0.3, spread: 30, ts: Date.now() });
const position = (over: object = {}) => ({ ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 0.1, openPrice: 2640, sl: 2630, tp: 2655, profit: 11.2, swap: 0, openTime: 1, ...over });
const POSITIONS = { type: "POSITIONS", items: [position(), position({ ticket: 8, side: "SELL", openPrice: 2660, sl: 2670, tp: 2600 })] };
const account = (locked: boolean) => ({
  type: "ACCOUNT_STATE",
  balance: 10000,
  equity: 10011,
  margin: 100,
  freeMargin: 9900,
  serverTime: Math.floor(Date.now() / 1000),
  risk: locked
    ? { isLocked: true, lockReason: "Daily loss limit breached: $12.69 / $10.00", permanentLock: false, dailyLossUsed: 12.69, dailyLossLimit: 10 }
    : { isLocked: false, lockReason: null, permanentLock: false, dailyLossUsed: 0, dailyLossLimit: 500 },
});

/** A daily limit loosened from 10 to 1000: the looser one waits for the next broker day, also when saved again. */
function loosened(be: FakeBackend) {
  const now = be.risk.rules as Record<string, unknown>;
  be.risk = { accountLogin: 5551, rules: { ...now, dailyLossLimitUsd: 10 }, pendingRules: { ...now, dailyLossLimitUsd: 1000 } };
  be.on("update_risk_rules", (_label, args) => (be.risk = { ...be.risk, pendingRules: args.rules }));
}

async function open(be: FakeBackend, label: string, fragment: string, size: { width: number; height: number }, opts: { locked?: boolean; chart?: boolean } = {}): Promise<Page> {
  const w = await be.open(label, fragment);
  await w.page.setViewportSize(size);
  if (opts.chart) await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
  await be.connectEa();
  await be.emit(GOLD);
  await be.emit(tick(2651.2));
  await be.emit(account(opts.locked ?? false));
  await be.emit(POSITIONS);
  return w.page;
}

/** Stages a buy with its default stops, confirms it and answers it. */
async function sendOrder(be: FakeBackend, label: string, page: Page) {
  const ticket = page.getByTestId("order-ticket");
  await ticket.getByRole("button", { name: /^BUY/ }).click();
  await ticket.getByRole("button", { name: /^Confirm BUY/ }).click();
  await expect.poll(() => be.callsOf(label, "bridge:ORDER_SEND").length).toBe(1);
  const requestId = (be.callsOf(label, "bridge:ORDER_SEND")[0].args as any).command.requestId;
  await be.emit({ type: "EXECUTION_ACK", requestId, success: true, retcode: 10009, orderTicket: 991, dealTicket: 992, errorMessage: null });
  await expect.poll(() => ticket.getByTestId("ticket-ack").count()).toBe(1);
}

/**
 * Why an element is not fully seen where it is, or null: outside the window,
 * cut by a scrolled or clipping box around it, its own text cut, or covered
 * at its centre by something else.
 */
function hidden(el: Element): string | null {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return "it has no size";
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const out = (q: { left: number; top: number; right: number; bottom: number }) => r.left < q.left - 0.5 || r.top < q.top - 0.5 || r.right > q.right + 0.5 || r.bottom > q.bottom + 0.5;
  if (out({ left: 0, top: 0, right: vw, bottom: vh })) return `outside the ${vw}x${vh} window at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    if (out(p.getBoundingClientRect())) return `cut off by .${p.className}`;
  }
  if (el.scrollWidth > el.clientWidth + 1) return `its text is cut (${el.scrollWidth} of ${el.clientWidth} px shown)`;
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (hit && !el.contains(hit) && !hit.contains(el)) return `covered by .${hit.className}`;
  return null;
}

async function whyHidden(l: Locator): Promise<string | null> {
  if ((await l.count()) !== 1) return `found ${await l.count()} times`;
  return l.evaluate(hidden);
}

type Need = [string, (p: Page) => Locator];

const MAIN_BARS: Need[] = [
  ["the Backtest switch", (p) => p.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" })],
  ["the risk badge", (p) => p.getByTestId("risk-badge")],
  ["the chart's new-window button", (p) => p.getByRole("button", { name: "Open this chart in a new window" })],
  ["the drawing toolbar's first tool", (p) => p.getByRole("toolbar", { name: "Chart drawing tools" }).getByRole("button", { name: "Crosshair" })],
  ["the drawing toolbar's last tool", (p) => p.getByRole("button", { name: "Hide chart toolbar" })],
  ["the dock's last tab", (p) => p.getByRole("tab", { name: "Community" })],
  ["Flatten All", (p) => p.getByRole("button", { name: "Flatten All" })],
  ["the dock's new-window button", (p) => p.getByRole("button", { name: "Open Open Positions in a new window" })],
];
const ACK: Need = ["the ticket's acknowledgement", (p) => p.getByText("Executed #991 (retcode 10009)")];
const PENDING_NOTE: Need = ["the pending note", (p) => p.getByText("Looser rules are pending and apply at 00:00 broker server time.")];
const IN_FORCE: Need = ["the daily limit in force", (p) => p.getByText("In force now: 10", { exact: true })];
const SAVE: Need = ["Save Risk Rules", (p) => p.getByRole("button", { name: "Save Risk Rules" })];
const SAVED: Need = ["the saved message", (p) => p.getByText(/^Saved to the local Risk Guard for MT5 #5551\./)];

const MAIN = { width: 1440, height: 900 };
const MAIN_MIN = { width: 1080, height: 720 };
const CHART = { width: 1200, height: 760 };
const PANEL = { width: 960, height: 440 };
const TICKET = { width: 340, height: 760 };

type Case = [string, (be: FakeBackend) => Promise<Page>, Need[]];

const mainTraded = (size: typeof MAIN, locked: boolean) => async (be: FakeBackend) => {
  const page = await open(be, "main", "", size, { chart: true, locked });
  if (!locked) await sendOrder(be, "main", page);
  return page;
};
const mainRules = (size: typeof MAIN) => async (be: FakeBackend) => {
  loosened(be);
  const page = await open(be, "main", "", size, { chart: true });
  await page.getByRole("tab", { name: "Risk Guard Rules" }).click();
  return page;
};
const rulesPanelSaved = async (be: FakeBackend) => {
  loosened(be);
  const page = await open(be, "panel-risk-rules", "panel=RISK_RULES", PANEL);
  await page.getByRole("button", { name: "Save Risk Rules" }).click();
  return page;
};

describe("each window at its own size shows what the trader needs, whole", () => {
  it.each<Case>([
    ["main window 1440x900 after an order", mainTraded(MAIN, false), [...MAIN_BARS, ACK]],
    ["main window 1080x720 after an order", mainTraded(MAIN_MIN, false), [...MAIN_BARS, ACK]],
    ["main window 1080x720 while locked", mainTraded(MAIN_MIN, true), MAIN_BARS],
    [
      "main window 1080x720 on the History tab",
      async (be) => {
        const page = await open(be, "main", "", MAIN_MIN, { chart: true });
        await page.getByRole("tab", { name: "History (0)" }).click();
        return page;
      },
      [
        ["the dock's last tab", (p) => p.getByRole("tab", { name: "Community" })],
        ["the 30 days' net", (p) => p.getByText("Net (30d):")],
        ["Refresh", (p) => p.getByRole("button", { name: "Refresh" })],
      ],
    ],
    ["main window 1440x900, rules pending in the dock", mainRules(MAIN), [PENDING_NOTE, IN_FORCE, SAVE]],
    ["main window 1080x720, rules pending in the dock", mainRules(MAIN_MIN), [PENDING_NOTE, IN_FORCE, SAVE]],
    [
      "main window 1080x720, rules pending in the dock, after a save",
      async (be) => {
        const page = await mainRules(MAIN_MIN)(be);
        await page.getByRole("button", { name: "Save Risk Rules" }).click();
        return page;
      },
      [SAVED, IN_FORCE, SAVE],
    ],
    [
      "chart window 1200x760",
      (be) => open(be, "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", CHART, { chart: true, locked: true }),
      [
        ["the drawing toolbar's last tool", (p) => p.getByRole("button", { name: "Hide chart toolbar" })],
        ["the chart's settings", (p) => p.getByRole("button", { name: "Settings", exact: true })],
        ["the chart's new-window button", (p) => p.getByRole("button", { name: "Open this chart in a new window" })],
      ],
    ],
    ["Risk Guard Rules window 960x440 after a save", rulesPanelSaved, [SAVE, SAVED, IN_FORCE]],
    [
      "ticket window 340x760 after an order",
      async (be) => {
        await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
        const page = await open(be, "panel-ticket", "panel=TICKET", TICKET);
        await sendOrder(be, "panel-ticket", page);
        return page;
      },
      [ACK],
    ],
  ])("%s", async (_name, setup, needs) => {
    const page = await setup(b.get());
    for (const [what, find] of needs) await expect.poll(() => whyHidden(find(page)), { message: what }).toBeNull();
  });

  it.each<[string, string, string, typeof MAIN, string]>([
    ["the main window at 1440x900", "main", "", MAIN, "UTC"],
    ["the main window at 1080x720", "main", "", MAIN_MIN, "UTC"],
    ["the main window at 1080x720 on the broker's time", "main", "", MAIN_MIN, "Server"],
    ["a chart window at 1200x760", "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", CHART, "UTC"],
    ["a chart window at 1200x760 on the broker's time", "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", CHART, "Server"],
  ])("the chart header holds its tools on one row, inside it, in %s", async (_name, label, fragment, size, zone) => {
    const page = await open(b.get(), label, fragment, size, { chart: true });
    await page.getByLabel("Time zone").selectOption(zone);
    const placed = () =>
      page.locator(".vx-chart-header").evaluate((header) => {
        const h = header.getBoundingClientRect();
        const kids = [...header.children].map((e) => e.getBoundingClientRect());
        return { rows: new Set(kids.map((r) => Math.round(r.top + r.height / 2))).size, outside: kids.filter((r) => r.left < h.left || r.right > h.right).length };
      });
    await expect.poll(placed).toEqual({ rows: 1, outside: 0 });
  });

  it.each<[string, string, string, typeof MAIN, typeof MAIN | null]>([
    ["the main window at 1440x900", "main", "", MAIN, null],
    ["the main window at 1080x720", "main", "", MAIN_MIN, null],
    ["the main window made 1080x720 from 1440x900", "main", "", MAIN, MAIN_MIN],
    ["the main window made 1440x900 from 1080x720", "main", "", MAIN_MIN, MAIN],
    ["a chart window at 1200x760", "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", CHART, null],
  ])("the drawing toolbar's box holds all its tools in %s", async (_name, label, fragment, size, resized) => {
    const page = await open(b.get(), label, fragment, size, { chart: true });
    if (resized) await page.setViewportSize(resized);
    const outside = () =>
      page.getByRole("toolbar", { name: "Chart drawing tools" }).evaluate((bar) => {
        const r = bar.getBoundingClientRect();
        return [...bar.querySelectorAll("button")]
          .filter((el) => {
            const t = el.getBoundingClientRect();
            return t.left < r.left || t.top < r.top || t.right > r.right || t.bottom > r.bottom;
          })
          .map((el) => el.getAttribute("aria-label"));
      });
    await expect.poll(outside).toEqual([]);
  });

  it("a locked account's order items and an empty undo look disabled", async () => {
    const be = b.get();
    const page = await open(be, "main", "", MAIN, { chart: true, locked: true });
    const box = (await page.locator(".vx-chart").boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.05, { button: "right" });
    const menu = page.getByRole("menu", { name: "Chart actions at this price" });
    await expect.poll(() => menu.getByRole("menuitem", { disabled: true }).count()).toBe(2);
    const opacity = (l: Locator) => l.evaluate((e) => Number(getComputedStyle(e).opacity));
    expect(await opacity(menu.getByRole("menuitem", { name: /^Sell limit/ }))).toBeLessThanOrEqual(0.5);
    expect(await opacity(menu.getByRole("menuitem", { name: "Copy price" }))).toBe(1);
    await page.keyboard.press("Escape");
    expect(await opacity(page.getByRole("button", { name: "Undo (Ctrl+Z)" }))).toBeLessThanOrEqual(0.5);
  });
});

describe("an acknowledgement shows once, where the order was placed", () => {
  it.each<[string, string, string]>([
    ["the main window", "main", ""],
    ["the ticket window", "panel-ticket", "panel=TICKET"],
  ])("in %s", async (_name, label, fragment) => {
    const be = b.get();
    if (label === "panel-ticket") await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    const page = await open(be, label, fragment, label === "main" ? MAIN : TICKET, { chart: label === "main" });
    await sendOrder(be, label, page);
    expect(await page.getByText("Executed #991 (retcode 10009)").count()).toBe(1);
  });

  it("a send refused before the terminal shows its refusal once", async () => {
    const be = b.get();
    be.bridge.set("ORDER_SEND", () => {
      throw new Error("Risk Guard: a stop-loss is required on every order");
    });
    const page = await open(be, "main", "", MAIN, { chart: true });
    const ticket = page.getByTestId("order-ticket");
    await ticket.getByRole("button", { name: /^SELL/ }).click();
    await ticket.getByRole("button", { name: /^Confirm SELL/ }).click();
    await expect.poll(() => ticket.getByTestId("ticket-message").count()).toBe(1);
    expect(await page.getByText(/a stop-loss is required on every order/).count()).toBe(1);
  });
});

describe("the price axis", () => {
  /** The trade lines' titles, the Bid and Ask band and the candle timer, in page pixels. */
  const labels = (page: Page) =>
    page.evaluate(() => {
      const host = document.querySelector(".vx-chart") as any;
      const r = host.getBoundingClientRect();
      const painted = host.__vxLines.painted;
      const shift = (b: any) => ({ ...b, left: b.left + r.left, right: b.right + r.left, top: b.top + r.top, bottom: b.bottom + r.top });
      const timer = document.querySelector("[data-testid=candle-timer]")?.getBoundingClientRect();
      return {
        pane: { left: r.left, top: r.top, right: r.left + painted.width, bottom: r.top + painted.height },
        titles: painted.titles.map(shift) as { id: string; left: number; top: number; right: number; bottom: number }[],
        kept: painted.kept.map(shift) as { left: number; top: number; right: number; bottom: number }[],
        timer: timer ? { id: "timer", left: timer.left, top: timer.top, right: timer.right, bottom: timer.bottom } : null,
      };
    });
  type Box = { left: number; top: number; right: number; bottom: number };
  const meet = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const inside = (a: Box, b: Box) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

  it("titles, the Bid and Ask tags and the candle timer keep off each other and stay in the pane", async () => {
    const be = b.get();
    // The buy's take-profit at 2655 sits one row above the ask; a stop at the pane's top edge.
    const page = await open(be, "chart-1", "chart=XAUUSD&tf=M15&id=chart-1", CHART, { chart: true });
    await expect.poll(async () => (await labels(page)).titles.length).toBe(5);
    await expect.poll(async () => (await labels(page)).timer !== null).toBe(true);
    const { pane, titles, kept, timer } = await labels(page);
    const all = [...titles, timer!];
    for (const t of all) expect(inside(t, pane), `${(t as any).id} inside the pane`).toBe(true);
    for (let i = 0; i < all.length; i++) {
      for (let j = i + 1; j < all.length; j++) expect(meet(all[i], all[j]), `${(all[i] as any).id} and ${(all[j] as any).id}`).toBe(false);
      if (all[i] !== timer) for (const k of kept) expect(meet(all[i], k), `${(all[i] as any).id} and the Bid and Ask tags`).toBe(false);
    }
  });

  it("the price scale keeps the bid and ask in view when the last price came before the candles and no tick follows", async () => {
    const be = b.get();
    let asked: any;
    be.bridge.set("GET_RATES", (_label, c) => void (asked = c));
    const w = await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    const page = w.page;
    await page.setViewportSize(CHART);
    await listening(w);
    await be.connectEa();
    await be.emit(GOLD);
    await expect.poll(() => asked !== undefined).toBe(true);
    // A quiet market after a restart: the terminal's last price lies well above the candles it then sends.
    await be.emit(tick(2800));
    const bars = makeBars("XAUUSD", "M15", asked.count, { end: be.ratesEnd });
    await be.emit({ type: "RATES", requestId: asked.requestId, symbol: "XAUUSD", timeframe: "M15", bars });
    await expect.poll(() => page.getByTestId("chart").getAttribute("data-bars")).toBe(String(asked.count));
    const chart = (await page.locator(".vx-chart").boundingBox())!;
    await expect
      .poll(async () => {
        const t = await page.getByTestId("candle-timer").boundingBox();
        return t !== null && t.y >= chart.y && t.y + t.height <= chart.y + chart.height;
      })
      .toBe(true);
  });
});

type Layer = [string, (be: FakeBackend) => Promise<Page>, (p: Page) => Promise<void>, (p: Page) => Locator];

const onMain = (size = MAIN) => (be: FakeBackend) => open(be, "main", "", size, { chart: true });
const outside = async (p: Page) => {
  // The top bar's name, or the backdrop over it: never part of a popover or dialog.
  await p.mouse.click(30, 14);
};

describe("every popover and dialog closes on Escape and on a press outside it, inside the window", () => {
  const layers: Layer[] = [
    ["the positions' R:R popover", onMain(), (p) => p.getByTestId("position-7").getByRole("button", { name: "R:R" }).click(), (p) => p.getByRole("dialog", { name: "Book R:R" })],
    [
      "the R:R popover in the positions window",
      (be) => open(be, "panel-positions", "panel=POSITIONS", PANEL),
      (p) => p.getByTestId("position-7").getByRole("button", { name: "R:R" }).click(),
      (p) => p.getByRole("dialog", { name: "Book R:R" }),
    ],
    ["the Indicators dialog", onMain(), (p) => p.getByRole("button", { name: "Indicators" }).click(), (p) => p.getByRole("dialog", { name: "Indicators" })],
    ["the Chart Settings dialog", onMain(), (p) => p.getByRole("button", { name: "Settings", exact: true }).click(), (p) => p.getByRole("dialog", { name: "Chart Settings" })],
    ["the Flatten All dialog", onMain(), (p) => p.getByRole("button", { name: "Flatten All" }).click(), (p) => p.getByRole("dialog", { name: "Flatten All" })],
    ["a position's edit dialog", onMain(), (p) => p.getByTestId("position-7").getByRole("button", { name: "Edit" }).click(), (p) => p.getByRole("dialog", { name: "Edit #7" })],
    ["the alert editor", onMain(), (p) => p.getByRole("button", { name: "Add alert (Alt+A)" }).click(), (p) => p.getByRole("dialog", { name: "Create alert" })],
    ["the MT5 connection dialog", onMain(), (p) => p.getByTestId("mt5-badge").click(), (p) => p.getByRole("dialog", { name: "Connect MetaTrader 5" })],
    ["the symbol picker", onMain(), (p) => p.getByTestId("symbol-button").click(), (p) => p.getByTestId("symbol-picker")],
    ["the screenshot menu", onMain(), (p) => p.getByRole("button", { name: "Chart screenshot (Ctrl+Shift+S copies)" }).click(), (p) => p.getByRole("menu", { name: "Chart screenshot" })],
    ["the cloud account panel", onMain(MAIN_MIN), (p) => p.getByTestId("cloud-button").click(), (p) => p.getByRole("dialog", { name: "Vantorix Cloud account" })],
    [
      "the chart's action menu",
      onMain(),
      async (p) => {
        const box = (await p.locator(".vx-chart").boundingBox())!;
        await p.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5, { button: "right" });
      },
      (p) => p.getByRole("menu", { name: "Chart actions at this price" }),
    ],
  ];

  it.each(layers)("%s", async (_name, setup, show, find) => {
    const page = await setup(b.get());
    for (const dismiss of [(p: Page) => p.keyboard.press("Escape"), outside]) {
      await show(page);
      await expect.poll(() => find(page).count()).toBe(1);
      const inWindow = await find(page).evaluate((el) => {
        const box = el.classList.contains("vx-dialog-backdrop") ? el.firstElementChild! : el;
        const r = box.getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= document.documentElement.clientWidth && r.bottom <= document.documentElement.clientHeight;
      });
      expect(inWindow).toBe(true);
      await dismiss(page);
      await expect.poll(() => find(page).count()).toBe(0);
    }
  });

  it("a press that brings no pointerdown, made while another button is held, still closes the chart's action menu", async () => {
    // The desktop window does not report the release of the right click that opened the menu, so it takes the next
    // press as one more button on a pointer already down: a mousedown without a pointerdown.
    const page = await onMain(MAIN_MIN)(b.get());
    const box = (await page.locator(".vx-chart").boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.mouse.down({ button: "right" });
    const menu = page.getByRole("menu", { name: "Chart actions at this price" });
    await expect.poll(() => menu.count()).toBe(1);
    await page.mouse.move(30, 14);
    await page.mouse.down({ button: "left" });
    await expect.poll(() => menu.count()).toBe(0);
  });

  it("a press on another row's button closes the R:R popover and does what the button does", async () => {
    const page = await onMain(MAIN)(b.get());
    await page.getByTestId("position-7").getByRole("button", { name: "R:R" }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "Book R:R" }).count()).toBe(1);
    await page.getByTestId("position-8").getByRole("button", { name: "Edit" }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "Book R:R" }).count()).toBe(0);
    await expect.poll(() => page.getByRole("dialog", { name: "Edit #8" }).count()).toBe(1);
  });
});
