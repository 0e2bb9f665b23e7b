import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import type { Browser, Page } from "playwright-core";
import { FakeBackend, launchBrowser, type Window } from "./standin";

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

/**
 * Resolves once each window listens for the bridge's events. A window's page
 * starts its application after its load has ended (the main window once its
 * first frame is painted), so an event sent right after `open` can come before
 * anyone listens, as it can in the shell.
 */
export async function listening(...windows: Window[]): Promise<void> {
  for (const w of windows) await expect.poll(() => w.listens.length).toBeGreaterThan(0);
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

/**
 * Records from now on what `look` reads from the page after each change to its DOM, every
 * distinct reading in order (null readings left out). It sees a state the page rendered even if
 * a later render replaced it before the test's next read, so a test can tell that the page never
 * showed something wrong on its way to the right thing. `look` runs in the page.
 */
export async function recordStates<T>(page: Page, look: () => T | null): Promise<() => Promise<T[]>> {
  const key = `__vxStates${++recorders}`;
  const install = (k: string, read: () => unknown) => {
    const seen: string[] = [];
    (window as any)[k] = seen;
    const note = () => {
      const v = read();
      const s = JSON.stringify(v);
      if (v !== null && seen[seen.length - 1] !== s) seen.push(s);
    };
    note();
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  };
  // Sent as source text, the two functions put together: the page's own policy forbids building a function from a string in it.
  await page.evaluate(`(${install})(${JSON.stringify(key)}, ${look})`);
  return async () => ((await page.evaluate((k) => (window as any)[k], key)) as string[]).map((s) => JSON.parse(s) as T);
}
let recorders = 0;
