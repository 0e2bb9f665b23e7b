// The setup scan of 30,000 entry bars with all four setups, in the built scan
// worker inside Chromium, beside a plain pass over the same packed bars in a
// worker of its own: both are timed from the post to the reply, with the bars
// transferred, so the ratio is the scan's own work. Nothing fails on a time.
import { afterAll, beforeAll, it } from "vitest";
import { readdirSync } from "node:fs";
import type { Browser } from "playwright-core";
import { FakeBackend, launchBrowser } from "../e2e/standin";

const RUNS = Number(process.env.BENCH_RUNS ?? 9);

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => browser?.close());

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("scan of 30,000 entry bars beside a plain pass", async () => {
  const asset = readdirSync(`${process.env.VANTORIX_E2E_DIST}/assets`).find((f) => /^worker-.*\.js$/.test(f));
  if (!asset) throw new Error("the build has no worker script");
  const be = await FakeBackend.start(browser);
  const w = await be.open("main");
  await w.page.waitForSelector("#root > *");
  const times = await w.page.evaluate(
    async ([url, runs]) => {
      const series = (n: number, step: number, seed: number) => {
        let s = seed;
        const rnd = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
        const out = new Float64Array(n * 5);
        let p = 1900;
        for (let i = 0; i < n; i++) {
          const o = p;
          const c = o + (rnd() - 0.5) * 4;
          out.set([1_700_000_000 + i * step, o, Math.max(o, c) + rnd() * 2, Math.min(o, c) - rnd() * 2, c], i * 5);
          p = c;
        }
        return out;
      };
      const plainSource = `onmessage = (e) => {
        const p = e.data.entry;
        let hi = -Infinity, lo = Infinity, sum = 0, tr = 0, prev = p[4];
        for (let o = 0; o + 4 < p.length; o += 5) {
          const h = p[o + 2], l = p[o + 3], c = p[o + 4];
          if (h > hi) hi = h;
          if (l < lo) lo = l;
          sum += c;
          tr += Math.max(h - l, Math.abs(h - prev), Math.abs(l - prev));
          prev = c;
        }
        postMessage({ id: e.data.id, ok: true, result: hi + lo + sum + tr });
      };`;
      const scanner = new Worker(url, { type: "module", name: "vantorix-ai-analyst" });
      const plain = new Worker(URL.createObjectURL(new Blob([plainSource], { type: "text/javascript" })));
      const roundTrip = (worker: Worker, id: number, input: Record<string, Float64Array>) =>
        new Promise<number>((resolve, reject) => {
          const t0 = performance.now();
          worker.onmessage = (e) => (e.data.ok ? resolve(performance.now() - t0) : reject(new Error(e.data.error)));
          worker.onerror = (e) => reject(new Error(e.message));
          worker.postMessage(worker === plain ? { id, ...input } : { id, input }, Object.values(input).map((a) => a.buffer));
        });
      const scan: number[] = [];
      const pass: number[] = [];
      for (let r = 0; r <= runs; r++) {
        const p = await roundTrip(plain, r, { entry: series(30_000, 900, 12345) });
        const s = await roundTrip(scanner, r, { entry: series(30_000, 900, 12345), htf: series(3000, 14_400, 777), bias: series(3000, 86_400, 4242) });
        if (r === 0) continue; // warm-up
        pass.push(p);
        scan.push(s);
      }
      scanner.terminate();
      plain.terminate();
      return { scan, pass };
    },
    [`/assets/${asset}`, RUNS] as const,
  );
  await be.close();
  const s = median(times.scan);
  const p = median(times.pass);
  console.log(
    [
      "",
      `setup scan worker (Chromium, ${RUNS} runs, medians; post to reply, bars transferred)`,
      `  scan, 30,000 entry bars, four setups   ${s.toFixed(1)} ms`,
      `  plain pass over the same bars          ${p.toFixed(2)} ms`,
      `  ratio                                  ${(s / p).toFixed(0)}×`,
      "",
    ].join("\n"),
  );
});
