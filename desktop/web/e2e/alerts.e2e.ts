import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import type { FakeBackend } from "./standin";

const b = useBackend();

const sent = (be: FakeBackend, type: string, label = "main") => be.callsOf(label, `bridge:${type}`).map((c) => (c.args as any).command);

async function openMain(be: FakeBackend) {
  const w = await be.open("main");
  await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
  await be.connectEa();
  await expect.poll(() => sent(be, "GET_ALERTS").length).toBe(1);
  return w;
}

// The editor of a new alert, opened with Alt+A on the chart.
async function openNewAlert(w: Awaited<ReturnType<typeof openMain>>) {
  await w.page.getByTestId("chart").hover();
  await w.page.keyboard.press("Alt+KeyA");
  const dialog = w.page.getByRole("dialog", { name: "Create alert" });
  await expect.poll(() => dialog.count()).toBe(1);
  return dialog;
}

describe("alerts", () => {
  it("the chart's Alt+A opens the editor; Create sends SET_ALERT with every field and a cleaned message", async () => {
    const be = b.get();
    const w = await openMain(be);
    const dialog = await openNewAlert(w);
    expect(Number(await dialog.getByLabel("Price").inputValue())).toBeGreaterThan(0);
    await dialog.getByLabel("Price").fill("0");
    await dialog.getByRole("button", { name: "Create" }).click();
    await expect.poll(() => dialog.getByTestId("alert-editor-error").textContent()).toBe("Enter a price above 0");
    expect(sent(be, "SET_ALERT")).toEqual([]);

    await dialog.getByLabel("Price").fill("2650.5");
    await dialog.getByLabel("Condition").selectOption("CROSS_UP");
    await dialog.getByLabel("Message").fill('  break of "the high" \\ now ');
    await dialog.getByRole("button", { name: "Create" }).click();
    await expect.poll(() => sent(be, "SET_ALERT").length).toBe(1);
    const cmd = sent(be, "SET_ALERT")[0];
    expect(cmd).toEqual({
      type: "SET_ALERT",
      id: expect.stringMatching(/^a[0-9a-z]{14,}$/),
      symbol: "XAUUSD",
      kind: "PRICE",
      condition: "CROSS_UP",
      level: 2650.5,
      timeframe: "M15",
      length: 20,
      source: "close",
      repeat: "ONCE",
      onBarClose: false,
      message: "break of the high now",
      active: true,
      notifyTelegram: false,
      createdAt: expect.any(Number),
      firedAt: 0,
      fireCount: 0,
    });
    await expect.poll(() => dialog.count()).toBe(0);

    // The Expert Advisor's list replaces the local one; the panel shows it.
    await be.emit({ type: "ALERTS", accountLogin: 5551, items: [cmd] });
    await w.page.getByRole("tab", { name: "Alerts" }).click();
    const panel = w.page.getByTestId("alerts-panel");
    await expect.poll(() => panel.getByTestId("alerts-table").textContent()).toContain("XAUUSD crosses above 2650.5 · break of the high now");
    await panel.getByRole("button", { name: "Pause XAUUSD crosses above 2650.5" }).click();
    await expect.poll(() => sent(be, "SET_ALERT").length).toBe(2);
    expect(sent(be, "SET_ALERT")[1]).toMatchObject({ id: cmd.id, active: false });
  });

  it("Enter adds a line to the message; Ctrl+Enter creates the alert with all of it", async () => {
    const be = b.get();
    const w = await openMain(be);
    const dialog = await openNewAlert(w);
    const message = dialog.getByLabel("Message");
    await message.click();
    await w.page.keyboard.type("Break of the high");
    await w.page.keyboard.press("Enter");
    await w.page.keyboard.type("then retest");
    expect(await message.inputValue()).toBe("Break of the high\nthen retest");
    expect(await dialog.count()).toBe(1);
    expect(sent(be, "SET_ALERT")).toEqual([]);
    await w.page.keyboard.press("Control+Enter");
    await expect.poll(() => sent(be, "SET_ALERT").length).toBe(1);
    expect(sent(be, "SET_ALERT")[0].message).toBe("Break of the high then retest");
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it("a fired alert delivered twice is listed in every window but notified once, by the main window only", async () => {
    const be = b.get();
    const w = await openMain(be);
    await w.page.getByRole("tab", { name: "Alerts" }).click();
    const chart = await be.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    const panelWin = await be.open("panel-alerts", "panel=ALERTS");
    await expect.poll(() => chart.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    await expect.poll(() => panelWin.page.getByTestId("alerts-panel").count()).toBe(1);
    await expect.poll(() => panelWin.listens.length).toBeGreaterThan(0);
    await expect.poll(() => chart.listens.length).toBeGreaterThan(0);

    const event = { type: "ALERT_FIRED", eventId: "ev-1", id: "a1", symbol: "EURUSD", kind: "PRICE", level: 1.1, timeframe: "M15", length: 20, message: "Breakout", fireCount: 1, direction: "UP", price: 1.10012, value: 0 };
    await be.emit(event);
    await be.emit(event);

    await expect.poll(() => be.callsOf("main", "notify_os").length).toBe(1);
    expect(be.callsOf("main", "notify_os")[0].args).toEqual({ title: "Alert: EURUSD crossed above 1.1", body: "Breakout · Price 1.10012" });
    await expect.poll(() => w.page.getByTestId("alert-toast").count()).toBe(1);
    await expect.poll(() => w.page.getByTestId("fired-list").locator("li").count()).toBe(1);
    await expect.poll(() => panelWin.page.getByTestId("fired-list").locator("li").count()).toBe(1);
    expect(be.callsOf("chart-1", "notify_os")).toEqual([]);
    expect(be.callsOf("panel-alerts", "notify_os")).toEqual([]);
    expect(await chart.page.getByTestId("alert-toast").count()).toBe(0);
    expect(await panelWin.page.getByTestId("alert-toast").count()).toBe(0);
  });

  it("a price alert is a line on the chart; dragging it moves the level and re-arms the alert", async () => {
    const be = b.get();
    const w = await openMain(be);
    await be.emit({ type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true });
    const alert = { id: "a1", symbol: "XAUUSD", kind: "PRICE", condition: "CROSS_DOWN", level: 2640, timeframe: "M15", length: 20, source: "close", repeat: "ONCE", onBarClose: false, message: "", active: false, notifyTelegram: false, createdAt: 1, firedAt: 0, fireCount: 0 };
    await be.emit({ type: "ALERTS", accountLogin: 5551, items: [alert, { ...alert, id: "a2", symbol: "EURUSD" }] });
    const find = () =>
      w.page.evaluate(() => {
        const host = document.querySelector(".vx-chart") as any;
        const r = host.getBoundingClientRect();
        const lines = host.__vxLines?.layout() ?? [];
        const l = lines.find((x: any) => x.id === "alert:a1");
        return l && l.y !== null ? { x: r.left + 120, y: r.top + l.y, title: l.live.def.title, count: lines.filter((x: any) => x.id.startsWith("alert:")).length } : null;
      });
    await expect.poll(find, { timeout: 20_000 }).not.toBeNull();
    const at = (await find())!;
    // Only this chart's symbol, titled with its level and direction.
    expect([at.title, at.count]).toEqual(["Alert 2640.00 ↓", 1]);
    await w.page.mouse.move(at.x, at.y + 3);
    await w.page.mouse.down();
    await w.page.mouse.move(at.x, at.y - 30, { steps: 5 });
    await w.page.mouse.up();
    await expect.poll(() => sent(be, "SET_ALERT").length).toBe(1);
    const moved = sent(be, "SET_ALERT")[0];
    expect(moved).toMatchObject({ id: "a1", active: true, condition: "CROSS_DOWN" });
    expect(moved.level).toBeGreaterThan(2640);
    expect(Math.round(moved.level * 100) / 100).toBe(moved.level);
  });
});
