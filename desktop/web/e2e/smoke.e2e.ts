import { describe, expect, it } from "vitest";
import { painted, useBackend } from "./harness";

const b = useBackend();

const PANELS = ["POSITIONS", "PENDING", "HISTORY", "CALENDAR", "ANALYTICS", "JOURNAL", "ALERTS", "RISK_RULES", "DISCIPLINE", "COMMUNITY", "BACKTEST"];

describe("every window kind loads under the production policy", () => {
  const kinds: [label: string, fragment: string][] = [
    ["main", ""],
    ["chart-1", "chart=EURUSD&tf=H1&id=chart-1"],
    ["panel-ticket", "panel=TICKET"],
    ...PANELS.map((p): [string, string] => [`panel-${p.toLowerCase().replace(/_/g, "-")}`, `panel=${p}`]),
  ];
  it.each(kinds)("%s", async (label, fragment) => {
    const be = b.get();
    const w = await be.open(label, fragment);
    await w.page.waitForSelector("#root > *");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    await be.emit({ type: "TICK", symbol: "EURUSD", bid: 1.1, ask: 1.1002, spread: 2, ts: Date.now() });
    await painted(w.page);
    expect(w.errors).toEqual([]);
  });

  it("the policy is really enforced: an inline script is refused and reported", async () => {
    const w = await b.get().open("main");
    await w.page.waitForSelector("#root > *");
    await w.page.addScriptTag({ content: "window.__inline = 1" }).catch(() => {});
    await expect.poll(() => w.errors.some((e) => e.startsWith("CSP violation: script-src"))).toBe(true);
    expect(await w.page.evaluate(() => (window as any).__inline)).toBeUndefined();
  });

  it("a page outside the shell runs on the simulator", async () => {
    const be = b.get();
    const page = await be.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e: Error) => errors.push(e.message));
    await page.goto(`${be.server.url}/index.html`);
    await page.getByText("Simulator Mode").waitFor();
    await page.getByText("MT5 #1000001").waitFor();
    expect(errors).toEqual([]);
  });
});
