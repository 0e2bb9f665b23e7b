import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import type { Browser, Page } from "playwright-core";
import { FakeBackend, launchBrowser } from "./standin";

/** One browser per test file and a fresh back end (its own browser context) per test. */
export function useBackend(): { get(): FakeBackend } {
  let browser: Browser;
  let backend: FakeBackend | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    backend = await FakeBackend.start(browser);
  });
  afterEach(async () => {
    await backend?.close();
    backend = undefined;
  });
  return {
    get() {
      if (!backend) throw new Error("no back end");
      return backend;
    },
  };
}

/** The bridge command types a window sent, in order. */
export function bridgeTypes(b: FakeBackend, label: string): string[] {
  return b.window(label).calls.filter((c) => c.cmd === "send_bridge_command").map((c) => (c.args as any).command.type);
}

export function commands(b: FakeBackend, label: string): string[] {
  return b.window(label).calls.map((c) => c.cmd);
}

/**
 * Resolves once the page has drawn two more frames: whatever the last click or
 * event changed has rendered and the chart's callbacks for it have run. Lets a
 * test check that something did not happen without guessing a delay.
 */
export async function painted(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}
