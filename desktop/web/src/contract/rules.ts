import type { DisciplineRules, RiskRules, RulesReply } from "./types";
import { isRecord } from "./storage";

/** What the risk form shows until the back end answers. */
export const RISK_FORM_DEFAULTS: RiskRules = {
  dailyLossLimitUsd: 300,
  maxLossLimitUsd: 800,
  maxRiskPerTradePct: 2,
  autoFlattenOnBreach: true,
  newsFilterEnabled: false,
  newsBufferMinutes: 10,
  requireStopLoss: true,
  maxOpenRiskPct: 0,
  lossStreakLimit: 0,
  lossStreakPauseMinutes: 60,
  blockAveragingDown: false,
};

export const DISCIPLINE_DEFAULTS: DisciplineRules = {
  stopLossMode: "free",
  breakevenAtR: 1,
  trailAfterPct: 50,
  noWideningStopLoss: false,
  lockTakeProfit: false,
  confirmManualClose: false,
  maxTradesPerDay: 0,
};

export const STOP_LOSS_MODES: [DisciplineRules["stopLossMode"], string][] = [
  ["free", "Move it whenever I like"],
  ["afterProgress", "Trail only after price makes progress"],
  ["fixed", "Keep it where I set it"],
];

/** The rules a form edits: the pending ones when there are any, else those in force. */
export function formRules<T>(reply: RulesReply<T> | null | undefined, defaults: T): T {
  if (!reply) return defaults;
  return { ...defaults, ...(reply.pendingRules ?? reply.rules) };
}

/** A rules reply as the page trusts it: anything malformed is not a reply. */
export function readRulesReply<T>(v: unknown): RulesReply<T> | null {
  if (!isRecord(v) || !isRecord(v.rules)) return null;
  const login = typeof v.accountLogin === "number" ? v.accountLogin : null;
  return {
    accountLogin: login,
    rules: v.rules as T,
    pendingRules: isRecord(v.pendingRules) ? (v.pendingRules as T) : null,
  };
}

export function accountLine(login: number | null): string {
  return login === null
    ? "No MT5 account connected: these are your default rules, used by every MT5 account that has no rules of its own yet."
    : `Rules for MT5 account #${login}. Each MT5 account keeps its own rules.`;
}

export const PENDING_NOTE = "Looser rules are pending and apply at 00:00 broker server time.";

/**
 * While looser rules wait, the form shows what was asked for; beside each
 * field that differs it says what is in force until then (on/off, a stop-loss
 * mode by its label, a number as it is).
 */
export function inForceWhilePending<T extends object>(reply: RulesReply<T> | null | undefined): Partial<Record<keyof T, string>> {
  const out: Partial<Record<keyof T, string>> = {};
  if (!reply?.pendingRules) return out;
  const now = reply.rules as Record<string, unknown>;
  const asked = reply.pendingRules as Record<string, unknown>;
  for (const k of Object.keys(asked)) {
    const v = now[k];
    if (v === undefined || v === asked[k]) continue;
    const mode = STOP_LOSS_MODES.find(([m]) => m === v);
    out[k as keyof T] = typeof v === "boolean" ? (v ? "on" : "off") : mode ? mode[1] : String(v);
  }
  return out;
}

export const inForceText = (v: string) => `In force now: ${v}`;

/** The message after a save. */
export function savedMessage(kind: "risk" | "discipline", signedIn: boolean, reply: RulesReply<unknown>): string {
  const where =
    kind === "risk"
      ? signedIn
        ? "Saved to Vantorix Cloud and the local Risk Guard"
        : "Saved to the local Risk Guard"
      : signedIn
        ? "Saved to Vantorix Cloud and the bridge"
        : "Saved to the bridge";
  const whose = reply.accountLogin === null ? " as your default rules" : ` for MT5 #${reply.accountLogin}`;
  const when = reply.pendingRules
    ? kind === "risk"
      ? " Tighter limits apply now; looser ones apply at 00:00 broker server time."
      : " Stricter rules apply now; looser ones apply at 00:00 broker server time."
    : " In effect now.";
  return `${where}${whose}.${when}`;
}

export const RESET_WORD = "RESET";
export const RESET_DONE = "Lock cleared. Drawdown is now measured from current equity.";

export function canResetLock(typed: string, lockOn: boolean): boolean {
  return lockOn && typed === RESET_WORD;
}

/** Reads a number field; an empty or broken entry keeps the previous value. */
export function numberField(text: string, previous: number): number {
  if (text.trim() === "") return previous;
  const n = Number(text);
  return Number.isFinite(n) ? n : previous;
}
