import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import type { FakeBackend, Window } from "./standin";
import { installShotStore } from "./cloud";

const b = useBackend();

const GOLD = { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 50, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true };
const DAY = 86_400;

async function startBacktest(be: FakeBackend): Promise<Window> {
  const w = await be.open("main");
  await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).not.toBe("0");
  await be.connectEa();
  await be.emit(GOLD);
  await w.page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
  const date = new Date((Math.floor(be.ratesEnd / DAY) * DAY - DAY) * 1000).toISOString().slice(0, 10);
  await w.page.getByLabel("Start day").fill(date);
  await w.page.getByRole("button", { name: "Go" }).click();
  await w.page.getByTestId("running-session").waitFor();
  return w;
}

const storedNotes = (w: Window) =>
  w.page.evaluate(
    () =>
      new Promise<unknown[]>((resolve, reject) => {
        const r = indexedDB.open("vantorix-backtest-journal", 1);
        r.onsuccess = () => {
          const q = r.result.transaction("entries").objectStore("entries").getAll();
          q.onsuccess = () => resolve(q.result);
          q.onerror = () => reject(q.error);
        };
        r.onerror = () => reject(r.error);
      }),
  );

describe("the backtest journal", () => {
  it("captures the backtest trade's entry and exit, and keeps its notes with the session", async () => {
    const be = b.get();
    be.risk = { ...be.risk, rules: { ...(be.risk.rules as object), requireStopLoss: false } };
    const shots = installShotStore(be);
    const w = await startBacktest(be);
    await w.page.getByRole("button", { name: "One-click" }).click();
    await w.page.getByLabel("Volume (Lots)").fill("0.1");
    await w.page.getByRole("button", { name: /^BUY/ }).click();
    await expect.poll(() => shots.map((s) => `${s.scope}:${s.kind}:${s.positionId}`)).toEqual(["backtest:entry:1"]);
    await w.page.getByRole("tab", { name: "Open Positions (1)" }).click();
    await w.page.getByRole("button", { name: "Flatten All" }).click();
    await w.page.getByRole("dialog", { name: "Flatten All" }).getByRole("button", { name: "Flatten All" }).click();
    await expect.poll(() => shots.map((s) => `${s.scope}:${s.kind}:${s.positionId}`)).toEqual(["backtest:entry:1", "backtest:exit:1"]);

    await w.page.getByRole("tab", { name: "Journal" }).click();
    await w.page.getByText(/^Backtest session · XAUUSD/).waitFor();
    const row = w.page.getByTestId("journal-row");
    await expect.poll(() => row.textContent()).toContain("2 screenshots");
    await row.click();
    await w.page.getByPlaceholder("e.g. London breakout").fill("Asia range");
    await expect.poll(async () => (await storedNotes(w)).map((n: any) => `${n.positionId}:${n.entry.setup}:${n.dirty}`)).toEqual(["1:Asia range:true"]);
    await expect.poll(() => row.textContent()).toContain("Journaled");
    expect(w.errors).toEqual([]);
  });
});
