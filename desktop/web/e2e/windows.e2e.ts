import { describe, expect, it } from "vitest";
import { useBackend, bridgeTypes, commands, listening } from "./harness";

const b = useBackend();

describe("start-up per window kind", () => {
  it.each([
    ["main", "", ["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]],
    ["chart-1", "chart=EURUSD&tf=H1&id=chart-1", ["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]],
    ["panel-history", "panel=HISTORY", ["GET_HISTORY"]],
    ["panel-ticket", "panel=TICKET", ["SUBSCRIBE_SYMBOL", "GET_RATES"]],
  ])("%s", async (label, fragment, want) => {
    const w = await b.get().open(label, fragment);
    await expect.poll(() => bridgeTypes(b.get(), label)).toEqual(want);
    const cmds = commands(b.get(), label);
    for (const c of ["plugin:event|listen", "cloud_status", "get_risk_rules", "get_discipline_rules"]) expect(cmds).toContain(c);
    expect(w.listens.length).toBe(1);
    expect(w.errors).toEqual([]);
  });

  it("a chart window loads its own instrument and titles itself", async () => {
    const w = await b.get().open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await expect.poll(() => b.get().callsOf("chart-1", "bridge:GET_RATES").length).toBe(1);
    expect((b.get().callsOf("chart-1", "bridge:GET_RATES")[0].args as any).command).toMatchObject({ symbol: "EURUSD", timeframe: "H1", count: 1500 });
    await expect.poll(() => b.get().callsOf("chart-1", "plugin:window|set_title").map((c) => c.args)).toContainEqual({ label: "chart-1", value: "Vantorix — EURUSD · H1" });
    expect(await w.page.title()).toBe("Vantorix — EURUSD · H1");
  });

  it("a panel window titles itself; the main window keeps the page title", async () => {
    const main = await b.get().open("main");
    const p = await b.get().open("panel-risk-rules", "panel=RISK_RULES");
    await expect.poll(() => p.page.title()).toBe("Vantorix — Risk Guard Rules");
    expect(await main.page.title()).toBe("Vantorix MT5 Terminal");
    expect(b.get().callsOf("main", "plugin:window|set_title")).toEqual([]);
  });

  it("a failed title update is ignored", async () => {
    b.get().on("plugin:window|set_title", () => {
      throw new Error("Command plugin:window|set_title not allowed by ACL");
    });
    const w = await b.get().open("chart-2", "chart=GBPUSD&tf=M5&id=chart-2");
    await expect.poll(() => w.page.title()).toBe("Vantorix — GBPUSD · M5");
    expect(w.errors).toEqual([]);
  });
});

describe("acknowledgements between windows", () => {
  it("only the sending window takes an acknowledgement", async () => {
    const main = await b.get().open("main");
    const ticket = await b.get().open("panel-ticket", "panel=TICKET");
    await main.page.bringToFront();
    await listening(main, ticket);
    await b.get().emit({ type: "POSITIONS", items: [{ ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 1, openPrice: 2600, sl: 0, tp: 0, profit: 5, swap: 0, openTime: 1 }] });
    await main.page.getByRole("button", { name: "Flatten All" }).click();
    await main.page.getByRole("dialog", { name: "Flatten All" }).getByText("XAUUSD BUY 1 (#7)").waitFor({ timeout: 3000 });
    await main.page.getByRole("dialog").getByRole("button", { name: "Flatten All" }).click();
    await expect.poll(() => b.get().callsOf("main", "bridge:CLOSE_ALL").length).toBe(1);
    const id = (b.get().callsOf("main", "bridge:CLOSE_ALL")[0].args as any).command.requestId as string;
    expect(id).toMatch(/^flatten_\d+$/);
    await b.get().emit({ type: "EXECUTION_ACK", requestId: id, success: true, retcode: 10009, orderTicket: 991, dealTicket: 992, errorMessage: null });
    await expect.poll(() => main.page.getByTestId("last-ack").textContent()).toBe("Executed #991 (retcode 10009)");
    await b.get().emit({ type: "EXECUTION_ACK", requestId: "ord_someone_else", success: false, retcode: 1, orderTicket: null, dealTicket: null, errorMessage: "x" });
    expect(await ticket.page.getByTestId("last-ack").count()).toBe(0);
    expect(await main.page.getByTestId("last-ack").textContent()).toBe("Executed #991 (retcode 10009)");
  });

  it("a refused send shows as a rejected acknowledgement", async () => {
    b.get().bridge.set("CLOSE_ALL", () => {
      throw new Error("Trading locked by Risk Guard");
    });
    const main = await b.get().open("main");
    await listening(main);
    await b.get().emit({ type: "POSITIONS", items: [{ ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 1, openPrice: 2600, sl: 0, tp: 0, profit: 5, swap: 0, openTime: 1 }] });
    await main.page.getByRole("button", { name: "Flatten All" }).click();
    await main.page.getByRole("dialog").getByRole("button", { name: "Flatten All" }).click();
    await expect.poll(() => main.page.getByTestId("last-ack").textContent()).toBe("Rejected: Trading locked by Risk Guard");
  });
});

describe("windows opened from a window", () => {
  it("the chart header opens a real chart window on the same instrument", async () => {
    const main = await b.get().open("main");
    await main.page.getByRole("button", { name: "Open this chart in a new window" }).click();
    await expect.poll(() => b.get().windows.has("chart-1")).toBe(true);
    expect(b.get().callsOf("main", "open_chart_window")[0].args).toEqual({ symbol: "XAUUSD", timeframe: "M15" });
    await expect.poll(() => bridgeTypes(b.get(), "chart-1")).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]);
  });

  it("a failure to open is shown beside the button", async () => {
    b.get().on("open_chart_window", () => {
      throw "At most 16 chart windows can be open";
    });
    const main = await b.get().open("main");
    await main.page.getByRole("button", { name: "Open this chart in a new window" }).click();
    await main.page.getByRole("alert").getByText("At most 16 chart windows can be open").waitFor();
  });

  it("the dock opens its tab as a panel window", async () => {
    const main = await b.get().open("main");
    await main.page.getByRole("tab", { name: "History (0)" }).click();
    await main.page.getByRole("button", { name: "Open History in a new window" }).click();
    await expect.poll(() => b.get().windows.has("panel-history")).toBe(true);
    expect(b.get().callsOf("main", "open_panel_window")[0].args).toEqual({ panel: "HISTORY" });
  });

  it("the ticket follows the chart window focused or changed last", async () => {
    const chart1 = await b.get().open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await expect.poll(() => bridgeTypes(b.get(), "chart-1").length).toBe(3);
    const ticket = await b.get().open("panel-ticket", "panel=TICKET");
    const header = () => ticket.page.getByTestId("follow-header").textContent();
    await expect.poll(header).toBe("Trading EURUSD · H1 from Chart 1");
    await expect.poll(() => ticket.page.title()).toBe("Vantorix — Order Ticket · EURUSD");
    await expect.poll(() => b.get().callsOf("panel-ticket", "bridge:SUBSCRIBE_SYMBOL").map((c) => (c.args as any).command.symbol)).toContain("EURUSD");

    await chart1.page.getByRole("group", { name: "Chart timeframe" }).getByRole("button", { name: "M5" }).click();
    await expect.poll(header).toBe("Trading EURUSD · M5 from Chart 1");

    await b.get().open("chart-2", "chart=GBPUSD&tf=D1&id=chart-2");
    await expect.poll(header).toBe("Trading GBPUSD · D1 from Chart 2");
    await chart1.page.close();
    await expect.poll(header).toBe("Trading GBPUSD · D1 from Chart 2");
  });

  it("the ticket without a recorded chart asks for a click", async () => {
    const ticket = await b.get().open("panel-ticket", "panel=TICKET");
    await expect.poll(() => ticket.page.getByTestId("follow-header").textContent()).toBe("Click a chart window to trade its instrument");
  });
});
