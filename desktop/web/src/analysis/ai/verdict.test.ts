import { describe, expect, it } from "vitest";
import type { Candidate, KeyLevel, ScanResult } from "../scan";
import type { Signal } from "../types";
import { buildPrompt, scanObject } from "./prompt";
import { checkVerdict, readAnswerJson } from "./verdict";

function signal(over: Partial<Signal> = {}): Signal {
  return {
    setup: "SMC",
    direction: "long",
    index: 90,
    entry: 100,
    stop: 99,
    zone: { top: 100, bottom: 99, fromIndex: 88 },
    expiryBars: 40,
    note: "Break of structure up; entry on the return to the bullish order block",
    time: 9000,
    nextLevel: 101.5,
    ...over,
  };
}

function candidate(id: string, s: Signal): Candidate {
  const risk = Math.abs(s.entry - s.stop);
  return { id, signal: s, ageBars: 9, distanceAtr: 0.456, riskAtr: 1.234, fixedTarget: s.direction === "long" ? s.entry + 2 * risk : s.entry - 2 * risk, zoneFromTime: 8800 };
}

function level(id: string, price: number, label = `Level ${id}`): KeyLevel {
  return { id, price, label };
}

function scanWith(candidates: Candidate[], levels: KeyLevel[]): ScanResult {
  const stats = { signals: 0, trades: 0, wins: 0, losses: 0, timeouts: 0, open: 0, noTarget: 0, winRate: null, avgR: null, totalR: 0, profitFactor: null, maxLosingStreak: 0, lowSample: true };
  const win = { from: 0, complete: false, fixed: stats, level: stats };
  return {
    report: { rr: 2, bars: { count: 100, from: 0, to: 9900 }, setups: [{ setup: "SMC", month: win, year: win, active: [], recent: [] }] },
    ranked: ["SMC"],
    candidates,
    levels,
    context: { price: 100.45678, atr: 1.23456, lastTime: 9900, trend: { entry: "up", htf: "down", bias: "unclear" } },
  };
}

const trade = (candidateId: string, targetLevelId: string) => ({
  decision: "trade",
  candidateId,
  targetLevelId,
  bias: "bullish",
  confidence: "medium",
  narrative: "n",
  rationale: "r",
  invalidation: "i",
  watch: "w",
});

describe("reading the answer text", () => {
  it.each([
    ["plain JSON", ' {"a":1} ', { a: 1 }],
    ["a fenced block marked json", '```json\n{"a":1}\n```', { a: 1 }],
    ["a bare fence", '```\n{"a":2}```', { a: 2 }],
  ])("reads %s", (_label, text, value) => {
    expect(readAnswerJson(text, "Claude")).toEqual(value);
  });

  it.each([
    ["", "Gemini returned an empty answer. Try again."],
    ["```json\n```", "Gemini returned an empty answer. Try again."],
    ["I think you should buy", "Gemini returned an answer that was not valid JSON. Try again."],
  ])("fails for %j", (text, message) => {
    expect(() => readAnswerJson(text, "Gemini")).toThrow(message);
  });
});

describe("checking the verdict against the scan", () => {
  // A long from 100 with a stop at 99: a level's R is its distance above 100.
  const c1 = candidate("C1", signal());
  const levels = [level("L1", 103.5, "Bias swing high"), level("L2", 102.4), level("L3", 101.8), level("L4", 101.2), level("L5", 100.5, "Entry swing high"), level("L6", 98)];
  const scan = scanWith([c1], levels);

  it("takes an eligible level as the plan's target", () => {
    const got = checkVerdict(trade("C1", "L3"), scan);
    expect(got.warnings).toEqual([]);
    expect(got.plan).toMatchObject({ target: 101.8, targetLabel: "Level L3", targetSource: "ai" });
    expect(got.plan!.rr).toBeCloseTo(1.8, 12);
  });

  it.each([
    ["a level beyond the three nearest (3.5R when 1.2, 1.8 and 2.4 are eligible)", "L1",
      "The AI's target (Bias swing high, 3.5R) is beyond the next key levels; the scanner's target is used instead."],
    ["a level under 1R", "L5", "The AI's target (Entry swing high) is less than 1R away or on the wrong side; the scanner's target is used instead."],
    ["a level on the wrong side", "L6", "The AI's target (Level L6) is less than 1R away or on the wrong side; the scanner's target is used instead."],
    ["an id not in the scan", "L9", "The AI's target level (L9) is not in the scan; the scanner's target is used instead."],
    ["no id", "", "The AI's target level (none) is not in the scan; the scanner's target is used instead."],
  ])("replaces %s by the next liquidity level", (_label, target, warning) => {
    const got = checkVerdict(trade("C1", target), scan);
    expect(got.warnings).toEqual([warning]);
    expect(got.plan).toMatchObject({ target: 101.5, targetLabel: "Next liquidity level", targetSource: "next_level", rr: 1.5 });
  });

  it("falls back to the fixed target without a next level, and measures a short's R downwards", () => {
    const short = candidate("C2", signal({ direction: "short", entry: 100, stop: 101, nextLevel: null }));
    const got = checkVerdict(trade("C2", "L1"), scanWith([short], [level("L1", 98.5)]));
    expect(got.warnings).toEqual([]);
    expect(got.plan).toMatchObject({ target: 98.5, targetSource: "ai", rr: 1.5 });
    const fixed = checkVerdict(trade("C2", "L7"), scanWith([short], [level("L1", 98.5)]));
    expect(fixed.plan).toMatchObject({ target: 98, targetLabel: "Fixed 2R", targetSource: "fixed", rr: 2 });
  });

  it.each([
    ["an unknown candidate", trade("C7", "L3"), "The AI chose a setup that is not in the scan (C7); no trade is shown."],
    ["no candidate at all", trade("", "L3"), "The AI chose a setup that is not in the scan (none); no trade is shown."],
  ])("shows no trade for %s", (_label, answer, warning) => {
    const got = checkVerdict(answer, scan);
    expect(got.plan).toBeNull();
    expect(got.verdict.decision).toBe("no_trade");
    expect(got.warnings).toEqual([warning]);
  });

  it("treats an unknown decision as no trade and fills defaults, trimmed and cut", () => {
    const got = checkVerdict(
      { decision: "maybe", candidateId: "  C1 and more text ", bias: "sideways", confidence: 3, narrative: ` ${"x".repeat(1000)} `, watch: "é".repeat(401) },
      scan,
    );
    expect(got.plan).toBeNull();
    expect(got.warnings).toEqual([]);
    expect(got.verdict).toMatchObject({ decision: "no_trade", candidateId: "C1 and mor", targetLevelId: "", bias: "neutral", confidence: "low", rationale: "", invalidation: "" });
    expect(got.verdict.narrative).toHaveLength(900);
    expect(got.verdict.watch).toHaveLength(400);
  });

  it.each([null, [], "text", 3])("fails for an answer that is not an object (%j)", (answer) => {
    expect(() => checkVerdict(answer, scan)).toThrow("The AI answer was empty. Try again.");
  });
});

describe("the prompt", () => {
  const scan = scanWith([candidate("C1", signal({ entry: 100.123456, stop: 99.0000049 }))], [level("L1", 101.987654, "Previous day high")]);
  const input = { symbol: "EURUSD", digits: 5, timeframes: { entry: "M15", htf: "H4", bias: "D1" } as const, setup: "AUTO" as const, scan, fixedTargetR: 2 };

  it("rounds prices to the symbol's digits and ratios to two decimals, keys in their order", () => {
    const o = scanObject(input);
    expect(Object.keys(o)).toEqual(["market", "timeframes", "lookingFor", "price", "atr", "trend", "fixedTargetR", "keyLevels", "candidates", "backtest"]);
    expect(o).toMatchObject({ market: "EURUSD", lookingFor: "Any setup: pick the best one", price: 100.45678, atr: 1.23456, fixedTargetR: 2 });
    expect(o.keyLevels).toEqual([{ id: "L1", price: 101.98765, label: "Previous day high" }]);
    expect(o.candidates).toEqual([
      { id: "C1", setup: "Smart Money Concepts", direction: "long", entry: 100.12346, stop: 99, riskAtr: 1.23, distanceFromPriceAtr: 0.46, formedBarsAgo: 9, what: signal().note },
    ]);
    expect(o.backtest).toEqual([
      {
        setup: "Smart Money Concepts",
        lastMonth: { fixedTarget: { trades: 0, winRatePct: null, avgR: null, maxLosingStreak: 0, smallSample: true }, nextLevelTarget: { trades: 0, winRatePct: null, avgR: null, maxLosingStreak: 0, smallSample: true } },
        lastYear: { fixedTarget: { trades: 0, winRatePct: null, avgR: null, maxLosingStreak: 0, smallSample: true }, nextLevelTarget: { trades: 0, winRatePct: null, avgR: null, maxLosingStreak: 0, smallSample: true }, note: "history covers less than a year" },
      },
    ]);
    expect(scanObject({ ...input, setup: "SUPPLY_DEMAND" }).lookingFor).toBe("Supply & Demand");
  });

  it("frames the scan as indented JSON between its two lines", () => {
    const text = buildPrompt(input);
    const [head, ...rest] = text.split("\n\n");
    expect(head).toBe("Scan of EURUSD (entry timeframe M15):");
    expect(rest[rest.length - 1]).toBe("Choose the best candidate and take-profit level, or no_trade.");
    expect(text).toContain('\n "market": "EURUSD",\n');
    expect(JSON.parse(rest.slice(0, -1).join("\n\n"))).toEqual(JSON.parse(JSON.stringify(scanObject(input))));
  });
});
