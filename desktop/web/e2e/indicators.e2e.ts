import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";

const b = useBackend();

describe("indicators", () => {
  it("adds an EMA and an RSI from the library, shows them in every window's legend, and removes one", async () => {
    const be = b.get();
    const w = await be.open("main");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    // A connected terminal keeps the MT5 set-up dialog from opening over the chart.
    await be.connectEa();
    await w.page.keyboard.press("/");
    const lib = w.page.getByRole("dialog", { name: "Indicators" });
    await expect.poll(() => lib.count()).toBe(1);
    await lib.getByLabel("Search indicators").fill("momentum");
    await lib.getByRole("button", { name: /Relative Strength Index/ }).click();
    await expect.poll(() => lib.getByTestId("indicator-footer").textContent()).toBe("RSI added · 1 of 5 on this chart");
    await lib.getByLabel("Search indicators").fill("zigzag");
    await expect.poll(() => lib.getByText("No indicator matches “zigzag”.").count()).toBe(1);
    await lib.getByLabel("Search indicators").fill("");
    await lib.getByRole("button", { name: /Exponential Moving Average/ }).click();
    await lib.getByRole("button", { name: "Done" }).click();

    const legend = w.page.getByTestId("indicator-legend");
    await expect.poll(() => legend.textContent()).toMatch(/RSI 14\d+\.\d\d.*EMA 9\d/);
    // The RSI got a pane of its own below the price.
    await expect.poll(() => w.page.locator(".vx-chart table tr").count()).toBeGreaterThan(2);

    // Another window follows the stored list.
    const chart = await be.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
    await expect.poll(() => chart.page.getByTestId("indicator-legend").textContent(), { timeout: 20_000 }).toContain("EMA 9");
    await legendRemove(w.page, "RSI 14");
    await expect.poll(() => chart.page.getByTestId("indicator-legend").textContent()).not.toContain("RSI");
    expect(await chart.page.getByTestId("indicator-legend").textContent()).toContain("EMA 9");
    // Two windows on a loaded machine take longer than one.
  }, 60_000);
});

async function legendRemove(page: import("playwright-core").Page, name: string) {
  await page.getByRole("button", { name: `Remove ${name}` }).click();
}
