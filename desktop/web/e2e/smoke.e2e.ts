import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { FakeBackend, launchBrowser } from "./standin";

let browser: Browser;
let backend: FakeBackend;

beforeAll(async () => {
  browser = await launchBrowser();
  backend = await FakeBackend.start(browser);
});
afterAll(async () => {
  await backend?.close();
  await browser?.close();
});

describe("every window kind loads under the production policy", () => {
  const kinds: [label: string, fragment: string][] = [
    ["main", ""],
    ["chart-1", "chart=EURUSD&tf=H1&id=chart-1"],
    ["panel-risk-rules", "panel=RISK_RULES"],
    ["panel-ticket", "panel=TICKET"],
  ];
  it.each(kinds)("%s", async (label, fragment) => {
    const w = await backend.open(label, fragment);
    await w.page.waitForSelector("#root > *");
    await expect.poll(() => w.listens.length).toBe(1);
    expect(w.errors).toEqual([]);
  });
});
