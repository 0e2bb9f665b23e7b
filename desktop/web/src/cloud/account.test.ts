import { describe, expect, it } from "vitest";
import { backToFirstStep, codeDigits, emptySignUp, lastSyncText, newPasswordProblem, signUpProblem, type SignUpAnswers } from "./account";

const ok: SignUpAnswers = { ...emptySignUp(), email: "me@x.io", password: "hunter22", confirm: "hunter22", country: "DE", experience: "1_3Y", markets: ["FOREX"], tradingStyle: "DAY", accountType: "DEMO" };

describe("sign-up steps", () => {
  it.each([
    [1, { email: "me@x" }, "Enter a valid email address."],
    [1, { email: "me@x.io", password: "short" }, "Password must be at least 8 characters."],
    [1, { password: "é".repeat(37), confirm: "é".repeat(37) }, "Password is too long (72 bytes max)."],
    [1, { confirm: "hunter23" }, "Passwords do not match."],
    [1, {}, null],
    [2, { displayName: "x".repeat(61), country: "" }, "Name must be at most 60 characters."],
    [2, { country: "" }, "Choose your country."],
    [2, { experience: "" }, "Choose how long you have been trading."],
    [3, { markets: [], tradingStyle: "" }, "Choose at least one market you trade."],
    [3, { tradingStyle: "" }, "Choose your trading style."],
    [3, { accountType: "" }, "Choose what kind of account you trade."],
    [3, {}, null],
  ] as const)("step %i with %j → %s", (step, patch, want) => expect(signUpProblem(step, { ...ok, ...patch } as SignUpAnswers)).toBe(want));

  it.each([
    ["Cloud API error (409): Email already registered", true],
    ["Weak PASSWORD", true],
    ["Cloud API error (500): try later", false],
  ])("failure %s sends the form back: %s", (t, want) => expect(backToFirstStep(t)).toBe(want));
});

it.each([
  ["12a3 45-67", "123456"],
  ["1234567", "123456"],
  ["", ""],
])("the code field keeps %j as %j", (s, want) => expect(codeDigits(s)).toBe(want));

it.each([
  ["short", "short", "reset", "Use at least 8 characters for the new password."],
  ["longenough", "longenougH", "reset", "The two passwords don't match."],
  ["longenough", "other", "change", "The two new passwords don't match."],
  ["longenough", "longenough", "change", null],
] as const)("new password %s/%s on the %s form → %s", (p, c, f, want) => expect(newPasswordProblem(p, c, f)).toBe(want));

it.each([
  [null, "never"],
  [-30_000, "just now"],
  [-5 * 60_000, "5 min ago"],
  [-3 * 3_600_000 - 1, "3 h ago"],
])("last sync %s reads %s", (delta, want) => {
  const now = Date.UTC(2026, 11, 31, 12);
  expect(lastSyncText(delta === null ? null : (now + delta) / 1000, now)).toBe(want);
});
