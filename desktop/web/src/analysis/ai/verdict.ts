// Reading the model's answer and checking it against the scan. The model may
// only pick among the scan's candidates and key levels; anything else is
// replaced by the scanner's own choice, with a warning the user sees.
import type { Candidate, ScanResult } from "../scan";
import { ProviderError } from "./errors";

export interface Verdict {
  decision: "trade" | "no_trade";
  candidateId: string;
  targetLevelId: string;
  bias: "bullish" | "bearish" | "neutral";
  confidence: "low" | "medium" | "high";
  narrative: string;
  rationale: string;
  invalidation: string;
  watch: string;
}

export interface Plan {
  candidate: Candidate;
  target: number;
  targetLabel: string;
  targetSource: "ai" | "next_level" | "fixed";
  rr: number;
}

export interface Outcome {
  verdict: Verdict;
  plan: Plan | null;
  warnings: string[];
}

/** Parses the answer text; `who` is "Claude", "Gemini" or "OpenAI". */
export function readAnswerJson(text: string, who: string): unknown {
  let t = text.trim();
  t = t.replace(/^```(?:json)?/i, "").replace(/```$/, "").trim();
  if (t === "") throw new ProviderError("bad_response", `${who} returned an empty answer. Try again.`);
  try {
    return JSON.parse(t);
  } catch {
    throw new ProviderError("bad_response", `${who} returned an answer that was not valid JSON. Try again.`);
  }
}

function oneOf<T extends string>(v: unknown, values: readonly T[], fallback: T): T {
  return typeof v === "string" && (values as readonly string[]).includes(v) ? (v as T) : fallback;
}

/** Trimmed and cut to `max` characters (whole code points); anything but text reads as empty. */
function text(v: unknown, max: number): string {
  if (typeof v !== "string") return "";
  const chars = Array.from(v.trim());
  return chars.length > max ? chars.slice(0, max).join("") : chars.join("");
}

export function normalizeVerdict(answer: unknown): Verdict {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) {
    throw new ProviderError("bad_response", "The AI answer was empty. Try again.");
  }
  const a = answer as Record<string, unknown>;
  return {
    decision: oneOf(a.decision, ["trade", "no_trade"], "no_trade"),
    candidateId: text(a.candidateId, 10),
    targetLevelId: text(a.targetLevelId, 10),
    bias: oneOf(a.bias, ["bullish", "bearish", "neutral"], "neutral"),
    confidence: oneOf(a.confidence, ["low", "medium", "high"], "low"),
    narrative: text(a.narrative, 900),
    rationale: text(a.rationale, 900),
    invalidation: text(a.invalidation, 400),
    watch: text(a.watch, 400),
  };
}

/** A price's distance from the candidate's entry in multiples of its risk, positive on the profit side. */
export function rMultiple(c: Candidate, price: number): number {
  const risk = Math.abs(c.signal.entry - c.signal.stop);
  return c.signal.direction === "long" ? (price - c.signal.entry) / risk : (c.signal.entry - price) / risk;
}

export function checkVerdict(answer: unknown, scan: ScanResult): Outcome {
  const verdict = normalizeVerdict(answer);
  const warnings: string[] = [];
  if (verdict.decision === "no_trade") return { verdict, plan: null, warnings };

  const candidate = scan.candidates.find((c) => c.id === verdict.candidateId);
  if (!candidate) {
    warnings.push(`The AI chose a setup that is not in the scan (${verdict.candidateId || "none"}); no trade is shown.`);
    return { verdict: { ...verdict, decision: "no_trade" }, plan: null, warnings };
  }

  const withR = scan.levels.map((level) => ({ level, r: rMultiple(candidate, level.price) }));
  const eligible = withR
    .filter((x) => x.r >= 1)
    .sort((a, b) => a.r - b.r)
    .slice(0, 3);
  const chosen = eligible.find((x) => x.level.id === verdict.targetLevelId);
  if (chosen) {
    return {
      verdict,
      plan: { candidate, target: chosen.level.price, targetLabel: chosen.level.label, targetSource: "ai", rr: chosen.r },
      warnings,
    };
  }

  const named = withR.find((x) => x.level.id === verdict.targetLevelId);
  const fallback = "the scanner's target is used instead.";
  if (named && named.r >= 1) {
    warnings.push(`The AI's target (${named.level.label}, ${named.r.toFixed(1)}R) is beyond the next key levels; ${fallback}`);
  } else if (named) {
    warnings.push(`The AI's target (${named.level.label}) is less than 1R away or on the wrong side; ${fallback}`);
  } else {
    warnings.push(`The AI's target level (${verdict.targetLevelId || "none"}) is not in the scan; ${fallback}`);
  }

  const next = candidate.signal.nextLevel;
  const plan: Plan =
    next !== null
      ? { candidate, target: next, targetLabel: "Next liquidity level", targetSource: "next_level", rr: rMultiple(candidate, next) }
      : {
          candidate,
          target: candidate.fixedTarget,
          targetLabel: `Fixed ${scan.report.rr}R`,
          targetSource: "fixed",
          rr: scan.report.rr,
        };
  return { verdict, plan, warnings };
}
