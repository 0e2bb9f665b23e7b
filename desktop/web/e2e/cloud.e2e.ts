import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import { FakeCloudService, installCloud } from "./cloud";

const b = useBackend();

const storedText = (page: import("playwright-core").Page) =>
  page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.cookie);

/** The main window with the fake cloud behind it and a terminal connected, its account panel open. */
async function openAccountPanel(svc: FakeCloudService, opts: { clock?: boolean } = {}) {
  const be = b.get();
  installCloud(be, svc);
  const w = await be.open("main", "", opts);
  // a connected terminal keeps the set-up dialog away when the clock jumps
  await expect.poll(() => w.listens.length).toBe(1);
  await be.connectEa();
  await w.page.getByTestId("cloud-button").click();
  return { be, p: w.page };
}

describe("the account panel", () => {
  it("signs up in three steps, keeps the answers in memory only, and verifies at the sixth digit", async () => {
    const svc = new FakeCloudService();
    const { be, p } = await openAccountPanel(svc, { clock: true });
    await p.getByRole("button", { name: "Create an account" }).click();
    await p.getByLabel("Email", { exact: true }).fill("new@trader.io");
    await p.getByLabel("Password", { exact: true }).fill("s3cret-pass");
    await p.getByLabel("Repeat password").fill("s3cret-pazz");
    await p.getByRole("button", { name: "Next" }).click();
    await p.getByText("Passwords do not match.").waitFor();
    await p.getByLabel("Repeat password").fill("s3cret-pass");
    await p.getByRole("button", { name: "Next" }).click();
    await p.getByText("Step 2 of 3").waitFor();
    await p.getByRole("button", { name: "Next" }).click();
    await p.getByText("Choose your country.").waitFor();

    // closed and reopened, the form is where it was
    await p.getByTestId("cloud-button").click();
    await p.getByTestId("cloud-button").click();
    await p.getByText("Step 2 of 3").waitFor();
    await p.getByLabel("Display name").fill("  New Trader ");
    await p.getByLabel("Country").selectOption("DE");
    await p.getByLabel("Trading for").selectOption("1_3Y");
    await p.getByRole("button", { name: "Next" }).click();
    await p.getByRole("button", { name: "Create account" }).click();
    await p.getByText("Choose at least one market you trade.").waitFor();
    await p.getByLabel("Forex").check();
    await p.getByLabel("Metals").check();
    await p.getByLabel("Trading style").selectOption("SWING");
    await p.getByLabel("Account type").selectOption("PROP_FUNDED");
    expect(await storedText(p)).not.toContain("s3cret-pass");
    await p.getByRole("button", { name: "Create account" }).click();
    await p.getByText("Enter the 6-digit code sent to new@trader.io.").waitFor();
    const reg = be.callsOf("main", "cloud_register")[0].args as any;
    expect(reg).toEqual({
      apiUrl: "https://vantorix.example",
      email: "new@trader.io",
      password: "s3cret-pass",
      profile: { displayName: "New Trader", country: "DE", experience: "1_3Y", markets: ["FOREX", "METALS"], tradingStyle: "SWING", accountType: "PROP_FUNDED", accountSize: "", referralSource: "", marketingOptIn: false },
    });
    expect(await storedText(p)).not.toContain("s3cret-pass");
    expect(await p.evaluate(() => localStorage.getItem("vantorix:cloud-api-url"))).toBe("https://vantorix.example");

    // the code goes by itself at the sixth digit, and the same code is not sent twice in a row
    const code = p.getByLabel("Verification code");
    await code.fill("12a345");
    expect(await code.inputValue()).toBe("12345");
    expect(be.callsOf("main", "cloud_verify_email")).toHaveLength(0);
    await code.fill("123456");
    await p.getByText("Invalid or expired code").waitFor();
    await code.fill("123456");
    expect(be.callsOf("main", "cloud_verify_email")).toHaveLength(1);

    await p.getByRole("button", { name: "Send a new code" }).click();
    await p.getByText("A new code is on its way. Codes before it no longer work.").waitFor();
    const wait = p.getByRole("button", { name: /^Send a new code in \d+s$/ });
    await expect.poll(() => wait.isDisabled()).toBe(true);
    await p.clock.fastForward(61_000);
    await p.getByRole("button", { name: "Send a new code", exact: true }).waitFor();

    await code.fill("654321");
    await p.getByTestId("cloud-email").waitFor();
    expect(await p.getByTestId("cloud-button").textContent()).toBe("new@trader.io");
    expect(be.callsOf("main", "cloud_verify_email").map((c) => (c.args as any).code)).toEqual(["123456", "654321"]);
    expect(await p.getByText("Last trade sync").count()).toBe(1);
    expect(await storedText(p)).not.toContain("s3cret-pass");
  });

  it("signs in, changes the password with its checks, and signs out", async () => {
    const svc = new FakeCloudService();
    svc.addUser("me@trader.io", "old-password");
    const { be, p } = await openAccountPanel(svc);
    await p.getByLabel("Email", { exact: true }).fill("me@trader.io");
    await p.getByLabel("Password", { exact: true }).fill("wrong-password");
    await p.getByRole("button", { name: "Sign in", exact: true }).click();
    await p.getByText("Cloud API error (401): invalid email or password").waitFor();
    await p.getByLabel("Password", { exact: true }).fill("old-password");
    await p.getByRole("button", { name: "Sign in", exact: true }).click();
    await p.getByTestId("cloud-email").waitFor();
    await p.getByLabel("Product news by e-mail").check();
    await expect.poll(() => svc.users.get("me@trader.io")!.profile.marketingOptIn).toBe(true);

    await p.getByLabel("Current password").fill("old-password");
    await p.getByLabel("New password", { exact: true }).fill("short");
    await p.getByLabel("Repeat new password").fill("short");
    await p.getByRole("button", { name: "Change password" }).click();
    await p.getByText("Use at least 8 characters for the new password.").waitFor();
    await p.getByLabel("New password", { exact: true }).fill("new-password");
    await p.getByRole("button", { name: "Change password" }).click();
    await p.getByText("The two new passwords don't match.").waitFor();
    await p.getByLabel("Repeat new password").fill("new-password");
    await p.getByRole("button", { name: "Change password" }).click();
    await p.getByText("Password changed. Other devices were signed out.").waitFor();
    expect(svc.users.get("me@trader.io")!.password).toBe("new-password");

    await p.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => p.getByTestId("cloud-button").textContent()).toBe("Cloud sign in");
    expect(be.callsOf("main", "cloud_logout")).toHaveLength(1);
  });

  it("resets a forgotten password in two steps", async () => {
    const svc = new FakeCloudService();
    svc.addUser("me@trader.io", "forgotten-one");
    const { be, p } = await openAccountPanel(svc);
    await p.getByRole("button", { name: "Forgot password?" }).click();
    await p.getByLabel("Email", { exact: true }).fill(" me@trader.io ");
    await p.getByRole("button", { name: "Send code" }).click();
    await p.getByLabel("Code from the e-mail").fill(svc.nextCode);
    await p.getByLabel("New password", { exact: true }).fill("brand-new-1");
    await p.getByLabel("Repeat new password").fill("brand-new-2");
    await p.getByRole("button", { name: "Set password" }).click();
    await p.getByText("The two passwords don't match.").waitFor();
    expect(await p.getByRole("button", { name: /^Send a new code in \d+s$/ }).isDisabled()).toBe(true);
    await p.getByLabel("Repeat new password").fill("brand-new-1");
    await p.getByRole("button", { name: "Set password" }).click();
    await p.getByTestId("cloud-email").waitFor();
    expect(be.callsOf("main", "cloud_forgot_password")[0].args).toEqual({ apiUrl: "https://vantorix.example", email: "me@trader.io" });
    expect(svc.users.get("me@trader.io")!.password).toBe("brand-new-1");
  });
});
