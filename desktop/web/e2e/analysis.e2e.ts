import { describe, expect, it } from "vitest";
import { readdirSync } from "node:fs";
import { useBackend } from "./harness";

const b = useBackend();

function workerAsset(): string {
  const name = readdirSync(`${process.env.VANTORIX_E2E_DIST}/assets`).find((f) => /^worker-.*\.js$/.test(f));
  if (!name) throw new Error("the build has no worker script");
  return `/assets/${name}`;
}

describe("setup scan worker", () => {
  it("the built module worker answers under the production policy", async () => {
    const be = b.get();
    const w = await be.open("main");
    await w.page.waitForSelector("#root > *");
    const replies = await w.page.evaluate(async (url) => {
      const worker = new Worker(url, { type: "module", name: "vantorix-ai-analyst" });
      const answers: unknown[] = [];
      const done = new Promise<void>((resolve, reject) => {
        worker.onmessage = (e) => {
          answers.push(e.data);
          if (answers.length === 2) resolve();
        };
        worker.onerror = (e) => reject(new Error(e.message || "worker error"));
      });
      // A gently rising series with a dip every 20 bars: enough for swings and levels.
      const n = 400;
      const packed = new Float64Array(n * 5);
      for (let i = 0; i < n; i++) {
        const c = 100 + i * 0.05 + (i % 20 < 10 ? i % 20 : 20 - (i % 20)) * 0.2;
        packed.set([1_700_000_000 + i * 900, c - 0.1, c + 0.3, c - 0.3, c], i * 5);
      }
      worker.postMessage({ id: 1, input: { entry: packed, htf: new Float64Array(0), bias: new Float64Array(0) } }, [packed.buffer]);
      worker.postMessage({ id: 2, input: { entry: new Float64Array(5 * 10), htf: new Float64Array(0), bias: new Float64Array(0) } });
      await done;
      worker.terminate();
      return answers.map((a: any) => ({ id: a.id, ok: a.ok, error: a.error, setups: a.result?.report.setups.length, levels: a.result?.levels.length }));
    }, workerAsset());
    expect(replies).toEqual([
      { id: 1, ok: true, error: undefined, setups: 4, levels: expect.any(Number) },
      { id: 2, ok: false, error: "Not enough bars to analyse: load more chart history.", setups: undefined, levels: undefined },
    ]);
    expect(w.errors).toEqual([]);
  });
});

describe("AI Analyst", () => {
  it("connects a key, scans the chart history and shows the checked verdict", async () => {
    const be = b.get();
    be.ratesOldest = be.ratesEnd - 40 * 86400;
    const w = await be.open("main");
    const modelCalls: string[] = [];
    await w.page.route("https://api.openai.com/**", async (route) => {
      const req = route.request();
      modelCalls.push(`${req.method()} ${req.url()}`);
      const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "content-type": "application/json" };
      if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
      if (req.method() === "GET") return route.fulfill({ status: 200, headers: cors, body: JSON.stringify({ id: "gpt-6.2-sol" }) });
      const verdict = {
        decision: "no_trade",
        candidateId: "",
        targetLevelId: "",
        bias: "neutral",
        confidence: "low",
        narrative: "Range-bound on every timeframe.",
        rationale: "<b>Nothing</b> is worth taking.",
        invalidation: "A close outside the range.",
        watch: "The range edges.",
      };
      return route.fulfill({
        status: 200,
        headers: cors,
        body: JSON.stringify({ status: "completed", output: [{ type: "message", content: [{ type: "output_text", text: JSON.stringify(verdict) }] }] }),
      });
    });

    await w.page.getByRole("button", { name: "AI Analyst" }).click();
    await w.page.getByRole("button", { name: /GPT-6\.2 Sol/ }).click();
    await w.page.getByLabel("OpenAI API key").fill("sk-test-abcdefghijklmnopqrstuvwxyz");
    await w.page.getByRole("button", { name: "Test & save" }).click();
    await expect.poll(() => be.callsOf("main", "ai_key_set").map((c) => c.args)).toEqual([{ provider: "openai", key: "sk-test-abcdefghijklmnopqrstuvwxyz" }]);
    await w.page.getByText("GPT-6.2 Sol · key sk-test…wxyz").waitFor();

    await w.page.getByRole("button", { name: "Analyse chart" }).click();
    // Folding the panel does not stop the analysis: the rail reports its end.
    await w.page.getByRole("button", { name: "Fold the panel (the analysis keeps running)" }).click();
    await w.page.getByText("Result ready").waitFor({ timeout: 20_000 });
    await w.page.getByRole("button", { name: "Show AI Analyst" }).click();
    await w.page.getByText("No trade right now").waitFor();
    // The model's text is shown as text, never as markup.
    await w.page.getByText("<b>Nothing</b> is worth taking.").waitFor();
    const background = be.callsOf("main", "bridge:GET_RATES").map((c) => (c.args as any).command).filter((c) => c.requestId.startsWith("bg_rates_"));
    expect([...new Set(background.map((c) => c.timeframe))]).toEqual(["D1", "H4", "M15"]);
    expect(modelCalls.filter((c) => !c.startsWith("OPTIONS"))).toEqual([
      "GET https://api.openai.com/v1/models/gpt-6.2-sol",
      "POST https://api.openai.com/v1/responses",
    ]);
    expect(w.errors).toEqual([]);
  });
});
