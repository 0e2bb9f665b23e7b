// Two figures of the built front end in Chromium, each beside its baseline in
// the same run:
//  1. navigation to the first drawn candle with 1,500 bars, beside
//     navigation to the page's first render;
//  2. the main thread's busy share while 64 subscribed symbols tick at 20 Hz
//     each, beside the same page left idle.
import { afterAll, beforeAll, it } from "vitest";
import type { Browser } from "playwright-core";
import { FakeBackend, launchBrowser } from "../e2e/standin";

const RUNS = Number(process.env.BENCH_RUNS ?? 9);
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 4000);

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => browser?.close());

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Marks the first render of the page and the first frame painted after the
// chart holds its 1,500 bars.
const MARKS = () => {
  const w = window as any;
  w.__marks = {};
  const obs = new MutationObserver(() => {
    if (w.__marks.render === undefined && document.getElementById("root")?.firstElementChild) w.__marks.render = performance.now();
    const chart = document.querySelector('[data-testid="chart"]');
    if (w.__marks.candle === undefined && w.__marks.pending === undefined && chart?.getAttribute("data-bars") === "1500") {
      w.__marks.pending = true;
      requestAnimationFrame(() => requestAnimationFrame(() => (w.__marks.candle = performance.now())));
    }
  });
  document.addEventListener("DOMContentLoaded", () => obs.observe(document.documentElement, { subtree: true, childList: true, attributes: true }));
};

it("first drawn candle and busy share under ticks", async () => {
  const render: number[] = [];
  const candle: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const be = await FakeBackend.start(browser);
    await be.context.addInitScript(MARKS);
    const w = await be.open("main");
    await w.page.waitForFunction(() => (window as any).__marks?.candle !== undefined, null, { timeout: 20_000 });
    const m = await w.page.evaluate(() => (window as any).__marks);
    render.push(m.render);
    candle.push(m.candle);
    await be.close();
  }

  const be = await FakeBackend.start(browser);
  const w = await be.open("main");
  await w.page.waitForFunction(() => document.querySelector('[data-testid="chart"]')?.getAttribute("data-bars") === "1500");
  const listen = w.listens[0];
  const cdp = await w.page.context().newCDPSession(w.page);
  await cdp.send("Performance.enable");
  const busyShare = async () => {
    const read = async () => {
      const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
      return metrics.find((x) => x.name === "TaskDuration")!.value;
    };
    const t0 = Date.now();
    const b0 = await read();
    await new Promise((r) => setTimeout(r, WINDOW_MS));
    const b1 = await read();
    return (b1 - b0) / ((Date.now() - t0) / 1000);
  };
  const idle = await busyShare();
  // 64 symbols each ticking every 50 ms; the driver runs in the page so the
  // figure is the page's own work. Once with none of them on the chart, once
  // with the chart's symbol among them (it redraws the live candle).
  const tickFor = async (symbols: string[]) => {
    await w.page.evaluate(
      ([handler, eventId, list]) => {
        const ipc = (window as any).__VANTORIX_IPC__;
        let p = 2650;
        (window as any).__tickTimer = setInterval(() => {
          for (const symbol of list) {
            p += (Math.random() - 0.5) * 0.5;
            ipc.deliver(handler, { event: "mt5:event", id: eventId, payload: { type: "TICK", symbol, bid: p, ask: p + 0.3, spread: 30, ts: Date.now() } });
          }
        }, 50);
      },
      [listen.handler, listen.eventId, symbols] as const,
    );
    const share = await busyShare();
    await w.page.evaluate(() => clearInterval((window as any).__tickTimer));
    return share;
  };
  const others = await tickFor(Array.from({ length: 64 }, (_, i) => `SYM${i}`));
  const ticking = await tickFor(["XAUUSD", ...Array.from({ length: 63 }, (_, i) => `SYM${i}`)]);
  await be.close();

  const r = median(render);
  const c = median(candle);
  console.log(
    [
      "",
      `front end (Chromium, ${RUNS} loads, medians)`,
      `  navigation → first render          ${r.toFixed(1)} ms`,
      `  navigation → first drawn candle     ${c.toFixed(1)} ms   (1,500 bars; ${(c / r).toFixed(2)}× the first render)`,
      `main thread busy share over ${WINDOW_MS} ms`,
      `  idle page                           ${(idle * 100).toFixed(2)} %`,
      `  64 other symbols × 20 Hz            ${(others * 100).toFixed(2)} %   (${(others / Math.max(idle, 1e-4)).toFixed(1)}× idle; 1,280 ticks/s)`,
      `  64 symbols × 20 Hz, chart's among   ${(ticking * 100).toFixed(2)} %   (${(ticking / Math.max(idle, 1e-4)).toFixed(1)}× idle; the chart redraws at 20 Hz)`,
      "",
    ].join("\n"),
  );
});
