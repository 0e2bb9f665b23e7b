import { describe, expect, it } from "vitest";
import { useBackend, bridgeTypes, painted } from "./harness";
import { makeBars } from "./fixtures";
import type { FakeBackend } from "./standin";

const b = useBackend();

const olderRequests = (be: FakeBackend, label = "main") =>
  be.callsOf(label, "bridge:GET_RATES").map((c) => (c.args as any).command).filter((c) => c.requestId.startsWith("rates_older_"));

const account = (risk: object) => ({
  type: "ACCOUNT_STATE",
  login: 5551,
  serverTime: Math.floor(Date.now() / 1000),
  balance: 10000,
  equity: 9700,
  margin: 0,
  freeMargin: 9700,
  risk: { isLocked: false, permanentLock: false, lockReason: null, dailyLossUsed: 300, dailyLossLimit: 300, lossStreak: 0, ...risk },
});

describe("older history", () => {
  it("loads older pages near the left edge until a page adds nothing", async () => {
    const be = b.get();
    be.ratesCount = 200;
    const dur = 900;
    const end = Math.floor(be.ratesEnd / dur) * dur;
    be.ratesOldest = end - 299 * dur;
    const w = await be.open("main");
    await expect.poll(() => olderRequests(be).length).toBe(2);
    const [first, second] = olderRequests(be);
    expect(first).toMatchObject({ symbol: "XAUUSD", timeframe: "M15", count: 3000, before: end - 199 * dur });
    expect(second.before).toBe(end - 299 * dur);
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars")).toBe("300");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-history")).toBe("end");
    await w.page.getByRole("button", { name: "Scroll to the left" }).click();
    await w.page.getByRole("button", { name: "Scroll to the left" }).click();
    await painted(w.page);
    expect(olderRequests(be).length).toBe(2);
    expect(await w.page.getByText("Loading older candles…").count()).toBe(0);
  });

  it("a RATES reply for a series no chart has loaded is dropped", async () => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars")).toBe("1500");
    await be.emit({ type: "RATES", requestId: "rates_1", symbol: "EURUSD", timeframe: "H4", bars: makeBars("EURUSD", "H4", 10, { end: be.ratesEnd }) });
    await w.page.getByTestId("symbol-button").click();
    await w.page.getByRole("option", { name: /^EURUSD/ }).first().click();
    // The chart switches to EURUSD M15; the H4 bars were never kept.
    await expect.poll(() => be.callsOf("main", "bridge:GET_RATES").at(-1)?.args).toMatchObject({ command: { symbol: "EURUSD", timeframe: "M15" } });
  });
});

describe("Expert Advisor version gates", () => {
  async function startHeld(version: string | null) {
    const be = b.get();
    be.ratesCount = 200;
    const held: any[] = [];
    be.bridge.set("GET_RATES", (_l, c) => void held.push(c));
    const w = await be.open("main");
    await expect.poll(() => held.length).toBe(1);
    await be.connectEa(5551, version);
    await expect.poll(() => held.length).toBe(2);
    const c = held[1];
    await be.emit({ type: "RATES", requestId: c.requestId, symbol: c.symbol, timeframe: c.timeframe, bars: makeBars(c.symbol, c.timeframe, 200, { end: be.ratesEnd }) });
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars")).toBe("200");
    return { be, w, held };
  }

  /** The chart reached its left edge and settled the series without asking the terminal. */
  const endedWithoutAsking = async (w: Awaited<ReturnType<typeof startHeld>>["w"], held: any[]) => {
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-history")).toBe("end");
    expect(held.filter((c) => c.requestId.startsWith("rates_older_"))).toEqual([]);
  };

  const RECOMPILE =
    "MT5 is running ZeziziVE 0.2.0, which can't list symbols. Recompile ZeziziVE.mq5 (v0.3.0+) in MetaEditor and re-attach it. Meanwhile, type a symbol name to open it.";

  it("0.4.9 lists symbols but asks no older bars; W1 and MN1 need 0.5.0", async () => {
    const { be, w, held } = await startHeld("0.4.9");
    await endedWithoutAsking(w, held);
    expect(be.callsOf("main", "bridge:GET_SYMBOLS").length).toBe(2);
    const w1 = w.page.getByRole("group", { name: "Chart timeframe" }).getByRole("button", { name: "W1" });
    expect(await w1.isDisabled()).toBe(true);
    expect(await w1.getAttribute("title")).toBe("Needs ZeziziVE 0.5.0+: recompile ZeziziVE.mq5 in MetaEditor and re-attach it.");
  });

  it("0.2.0 asks neither and says to recompile", async () => {
    const { be, w, held } = await startHeld("0.2.0");
    await endedWithoutAsking(w, held);
    expect(be.callsOf("main", "bridge:GET_SYMBOLS").length).toBe(1);
    await w.page.getByTestId("symbol-button").click();
    await expect.poll(() => w.page.getByTestId("picker-status").textContent()).toBe(RECOMPILE);
  });

  it("a symbol list asked for before the version was known does not replace the recompile notice", async () => {
    const be = b.get();
    const asked: any[] = [];
    be.bridge.set("GET_SYMBOLS", (_l, c) => void asked.push(c));
    const w = await be.open("main");
    await expect.poll(() => asked.length).toBe(1);
    await be.connectEa(5551, "0.2.0");
    await be.emit({ type: "SYMBOLS", requestId: asked[0].requestId, items: be.symbols, done: true });
    await w.page.getByTestId("symbol-button").click();
    await expect.poll(() => w.page.getByTestId("picker-status").textContent()).toBe(RECOMPILE);
    expect(asked).toHaveLength(1);
  });

  it("no reported version asks both", async () => {
    const { held } = await startHeld(null);
    await expect.poll(() => held.filter((c) => c.requestId.startsWith("rates_older_")).length).toBe(1);
  });
});

describe("lock banner and top bar", () => {
  it.each([
    [{ isLocked: true, lockReason: "Daily loss limit breached: $12.69 / $10.00" }, "Daily loss limit breached: $12.69 / $10.00. New orders unlock at 00:00 broker server time.", "Daily loss limit breached: $12.69 / $10.00"],
    [{ isLocked: true, permanentLock: true, lockReason: null }, "A loss limit was breached. Max drawdown locks do not reset at the new broker day.", "LOCKED"],
  ])("%o", async (risk, middle, badge) => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.emit(account(risk));
    const banner = w.page.getByTestId("lock-banner");
    await banner.waitFor();
    // read as text, the parts are sentences of their own
    expect(await banner.textContent()).toBe(`Trading locked by Risk Guard. ${middle} Closing positions, cancelling orders and tightening stops are still allowed.`);
    expect(await w.page.getByTestId("risk-badge").textContent()).toBe(badge);
  });

  it("shows the daily drawdown while unlocked, and nothing locked before any account", async () => {
    const be = b.get();
    const w = await be.open("main");
    expect(await w.page.getByTestId("risk-badge").textContent()).toBe("Risk Guard Active");
    expect(await w.page.getByTestId("mt5-badge").textContent()).toBe("Connect MT5");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    await be.emit(account({ dailyLossUsed: 120.6, dailyLossLimit: 300 }));
    await expect.poll(() => w.page.getByTestId("risk-badge").textContent()).toBe("Daily DD $121 / $300");
    expect(await w.page.getByTestId("mt5-badge").textContent()).toBe("MT5 #5551");
    expect(await w.page.getByTestId("lock-banner").count()).toBe(0);
    expect(await w.page.getByText("$10000.00").count()).toBe(1);
  });

  it("a chart window shows the lock banner too", async () => {
    const be = b.get();
    const w = await be.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.emit(account({ isLocked: true, lockReason: "Max drawdown reached", permanentLock: true }));
    await w.page.getByTestId("lock-banner").getByText("Max drawdown reached").waitFor();
  });
});

describe("symbol picker", () => {
  it("groups, ranks, opens a row and offers the exact name", async () => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => bridgeTypes(be, "main")).toContain("GET_SYMBOLS");
    await w.page.getByTestId("symbol-button").click();
    const picker = w.page.getByTestId("symbol-picker");
    await expect.poll(() => picker.getByRole("group", { name: "Instrument groups" }).getByRole("button").allTextContents()).toEqual([
      "All",
      "Market Watch",
      "Forex",
      "Metals",
      "Indices",
      "Crypto",
      "Stocks",
    ]);
    expect(await picker.getByTestId("picker-status").textContent()).toBe("6 of 6 instruments");
    await picker.getByRole("textbox").fill("gold");
    expect(await picker.getByRole("option").allTextContents()).toEqual(["XAUUSDMWGold vs US DollarMetals", "Open “gold”"]);
    await picker.getByRole("textbox").fill("ger40.cash");
    await picker.getByRole("textbox").press("Enter");
    await expect.poll(() => be.callsOf("main", "bridge:SUBSCRIBE_SYMBOL").at(-1)?.args).toEqual({ command: { type: "SUBSCRIBE_SYMBOL", symbol: "GER40.cash" } });
    expect(await w.page.getByTestId("symbol-button").textContent()).toBe("GER40.cash");

    await w.page.getByTestId("symbol-button").click();
    await picker.getByRole("textbox").fill("MYSYM");
    await picker.getByRole("option", { name: "Open “MYSYM”" }).click();
    await expect.poll(() => w.page.getByTestId("symbol-button").textContent()).toBe("MYSYM");
    // Recent symbols come first without a search.
    await w.page.getByTestId("symbol-button").click();
    expect(await picker.getByText("Recent symbols").count()).toBe(1);
  });

  it("shows 200 of a 500-symbol catalogue", async () => {
    const be = b.get();
    be.symbols = Array.from({ length: 500 }, (_, i) => ({ name: `SYM${String(i).padStart(3, "0")}`, description: "", path: "", visible: false }));
    const w = await be.open("main");
    await expect.poll(() => bridgeTypes(be, "main")).toContain("GET_SYMBOLS");
    await w.page.getByTestId("symbol-button").click();
    await expect.poll(() => w.page.getByTestId("picker-status").textContent()).toBe("200+ of 500 instruments");
    expect(await w.page.getByTestId("symbol-picker").getByRole("option").count()).toBe(200);
  });

  it("shows the market badge of the chart's symbol", async () => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.emit({ type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: false });
    await expect.poll(() => w.page.getByTestId("market-badge").textContent()).toBe("CLOSED");
    expect(await w.page.getByTestId("market-badge").getAttribute("title")).toBe("Market closed");
  });
});

describe("chart settings", () => {
  it("stores every change and applies it in the other windows", async () => {
    const be = b.get();
    const main = await be.open("main");
    const chart = await be.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await main.page.bringToFront();
    await main.page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = main.page.getByRole("dialog", { name: "Chart Settings" });
    await dialog.getByLabel("Show Volume Bars").check();
    await dialog.getByRole("button", { name: "Light" }).click();
    expect(await dialog.getByRole("link", { name: "TradingView Lightweight Charts™" }).getAttribute("href")).toBe("https://www.tradingview.com/");
    const stored = JSON.parse((await main.page.evaluate(() => localStorage.getItem("vantorix:chart-settings:v1")))!);
    expect(stored).toMatchObject({ showVolume: true, appearance: { preset: "light", backgroundColor: "#ffffff" } });
    await chart.page.bringToFront();
    await chart.page.getByRole("button", { name: "Settings", exact: true }).click();
    // The other window learns of the change from a storage event, which may come after its dialog opens.
    await expect.poll(() => chart.page.getByRole("dialog", { name: "Chart Settings" }).getByLabel("Show Volume Bars").isChecked()).toBe(true);
    await chart.page.getByRole("dialog").getByRole("button", { name: "Reset" }).click();
    await main.page.bringToFront();
    await expect.poll(() => dialog.getByLabel("Show Volume Bars").isChecked()).toBe(false);
  });

  it("shows the candle timer at the price", async () => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars")).toBe("1500");
    await be.emit({ type: "TICK", symbol: "XAUUSD", bid: 2651.2, ask: 2651.5, spread: 30, ts: Date.now() });
    await expect.poll(() => w.page.getByTestId("candle-timer").textContent()).toMatch(/^\d\d:\d\d$/);
  });

  it("says when the terminal has no history for the instrument", async () => {
    const be = b.get();
    be.ratesCount = 0;
    const w = await be.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await w.page.getByText("MT5 has no H1 history for EURUSD").waitFor();
  });

  it("waits for the first candles while MT5 is connected, then says it still waits", async () => {
    const be = b.get();
    be.bridge.set("GET_RATES", () => null);
    const w = await be.open("main", "", { clock: true });
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    await w.page.getByText("Loading XAUUSD M15 candles…").waitFor();
    await w.page.clock.runFor(15_000);
    await w.page.getByText("Still waiting for MT5. Check that MetaTrader 5 is open and ZeziziVE is running on a chart.").waitFor();
  });
});
