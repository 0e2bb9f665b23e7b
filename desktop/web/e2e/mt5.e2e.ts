import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";

const b = useBackend();

const inst = (over: object = {}) => ({
  id: "t1",
  dataDir: "/home/u/.wine/drive_c/users/u/AppData/Roaming/MetaQuotes/Terminal/ABC",
  installDir: "/home/u/.wine/drive_c/Program Files/MetaTrader 5",
  name: "MetaTrader 5",
  login: 5551,
  server: "Broker-Live",
  running: false,
  eaInstalled: false,
  eaUpToDate: false,
  eaAttached: false,
  eaWebReady: false,
  wine: false,
  ...over,
});

async function openDialog(list: unknown[], opts: { clock?: boolean } = {}) {
  const be = b.get();
  be.on("mt5_installations", () => list);
  const w = await be.open("main", "", opts);
  await expect.poll(() => w.listens.length).toBe(1);
  await w.page.getByTestId("mt5-badge").click({ force: opts.clock });
  const dialog = w.page.getByRole("dialog", { name: "Connect MetaTrader 5" });
  await dialog.waitFor();
  return { be, w, dialog };
}

describe("MT5 connection dialog", () => {
  it("opens by itself 4 seconds after start without a connected Expert Advisor", async () => {
    const be = b.get();
    be.on("mt5_installations", () => []);
    const w = await be.open("main", "", { clock: true });
    await expect.poll(() => w.listens.length).toBe(1);
    expect(await w.page.getByRole("dialog", { name: "Connect MetaTrader 5" }).count()).toBe(0);
    await w.page.clock.runFor(4_000);
    await w.page.getByRole("dialog", { name: "Connect MetaTrader 5" }).waitFor();
  });

  it("does not open by itself once set up", async () => {
    const be = b.get();
    const w = await be.open("main", "", { clock: true });
    await w.page.evaluate(() => localStorage.setItem("vantorix:mt5-setup-done", "1"));
    const again = await be.open("main", "", { clock: true });
    await again.page.clock.runFor(5_000);
    expect(await again.page.getByRole("dialog", { name: "Connect MetaTrader 5" }).count()).toBe(0);
    void w;
  });

  it("restarts a terminal that runs without the Expert Advisor, then waits for it", async () => {
    const { be, w, dialog } = await openDialog([inst({ running: true })]);
    await dialog.getByText("MetaTrader 5 is open. It will close and reopen once to start ZeziziVE; open charts and settings are kept.").waitFor();
    expect(await dialog.getByText("Broker-Live · #5551").count()).toBe(1);
    expect(await dialog.getByText("Running", { exact: true }).count()).toBe(1);
    be.on("mt5_connect", () => "restarted");
    await dialog.getByRole("button", { name: "Restart MT5 and connect" }).click();
    await dialog.getByText("Waiting for MetaTrader 5 to start and ZeziziVE to connect…").waitFor();
    expect(be.callsOf("main", "mt5_connect")[0].args).toEqual({ id: "t1", restart: false });
    expect(await dialog.getByRole("button", { name: "Restart MT5 and connect" }).isDisabled()).toBe(true);
    await be.connectEa(5551, "0.8.0");
    await dialog.getByText("MT5 is connected. You can close this window.").waitFor();
    expect(await dialog.getByTestId("mt5-status").textContent()).toBe(" Connected to account #5551 · ZeziziVE 0.8.0");
    expect(await w.page.evaluate(() => localStorage.getItem("vantorix:mt5-setup-done"))).toBe("1");
    await expect.poll(() => be.callsOf("main", "mt5_installations").length).toBeGreaterThanOrEqual(3);
  });

  it("offers Connect and a restart for a terminal that already runs it", async () => {
    const { be, dialog } = await openDialog([inst({ running: true, eaInstalled: true, eaAttached: true, eaWebReady: true })]);
    await dialog.getByRole("button", { name: "Connect", exact: true }).waitFor();
    const second = dialog.getByRole("button", { name: "Restart MT5 and connect" });
    expect(await second.getAttribute("title")).toBe("Closes and reopens MT5 with ZeziziVE running (and its Vantorix Web settings when signed in)");
    be.on("mt5_connect", () => "alreadyRunning");
    await second.click();
    await dialog.getByText("Waiting for ZeziziVE (MT5 is already running it)…").waitFor();
    expect(be.callsOf("main", "mt5_connect")[0].args).toEqual({ id: "t1", restart: true });
  });

  it.each([
    ["the diagnosis's own hints", { hints: ["MT5 is not logged in."], bundledEaVersion: "0.8.0" }, ["MT5 is not logged in."]],
    [
      "fixed hints for a hand attach",
      { hints: [], bundledEaVersion: "0.8.0" },
      [
        "Check that MT5 is logged in to your trading account and ZeziziVE is on a chart.",
        'In Tools → Options → Expert Advisors, "Allow WebRequest for listed URL" must be ticked with 127.0.0.1 on the list.',
        'Make sure the "Algo Trading" button on MT5\'s toolbar is green.',
      ],
    ],
  ])("after 180 seconds of waiting under Wine it lists %s", async (_n, diagnosis, hints) => {
    const { be, w, dialog } = await openDialog([inst({ wine: true })], { clock: true });
    await dialog.getByText("MT5 runs in Wine here: Vantorix installs ZeziziVE into it, then you attach it to a chart once.").waitFor();
    be.on("mt5_connect", () => "installed");
    be.on("mt5_diagnose", () => diagnosis);
    await dialog.getByRole("button", { name: "Install ZeziziVE" }).click({ force: true });
    await dialog.getByText("ZeziziVE is installed in MT5. Waiting for it to connect once you have done this in MT5:").waitFor();
    await dialog.getByTestId("manual-steps").waitFor();
    await w.page.clock.runFor(179_000);
    expect(be.callsOf("main", "mt5_diagnose").length).toBe(0);
    await w.page.clock.runFor(1_500);
    const alert = dialog.getByRole("alert");
    await alert.getByText("ZeziziVE has not connected to Vantorix yet.").waitFor();
    expect(be.callsOf("main", "mt5_diagnose")[0].args).toEqual({ id: "t1" });
    expect(await alert.getByRole("listitem").allTextContents()).toEqual(hints);
  });

  it("shows a failed connect without hints and a failed listing as it is", async () => {
    const { be, dialog } = await openDialog([inst({ wine: true })]);
    be.on("mt5_connect", () => {
      throw "Could not write to the terminal's Experts folder";
    });
    await dialog.getByRole("button", { name: "Install ZeziziVE" }).click();
    const alert = dialog.getByRole("alert");
    await alert.getByText("Could not write to the terminal's Experts folder").waitFor();
    expect(await alert.getByRole("listitem").count()).toBe(0);
    be.on("mt5_installations", () => {
      throw "Could not read the Wine folders";
    });
    await dialog.getByRole("button", { name: "Refresh" }).click();
    await dialog.getByText("Could not read the Wine folders").waitFor();
  });

  it("under Wine with no terminal found, saving the file is the only action", async () => {
    const { be, dialog } = await openDialog([]);
    await dialog.getByText(/^No MetaTrader 5 was found in your Wine folders/).waitFor();
    expect(await dialog.getByTestId("mt5-status").textContent()).toBe(
      "Vantorix trades through ZeziziVE, a small Expert Advisor running in MT5. Vantorix installs it; you attach it to a chart once.",
    );
    expect(await dialog.getByRole("button", { name: /Connect|Install|Restart|Start/ }).count()).toBe(0);
    be.on("save_bridge_ea", () => "/home/u/Downloads/ZeziziVE.ex5");
    await dialog.getByText("It goes to your Downloads folder.").waitFor();
    await dialog.getByRole("button", { name: "Save ZeziziVE.ex5" }).click();
    await dialog.getByText("Saved to /home/u/Downloads/ZeziziVE.ex5").waitFor();
    expect(await dialog.getByTestId("manual-steps").getByRole("listitem").first().textContent()).toBe(
      "In MT5 choose File → Open Data Folder, open MQL5/Experts and copy the file there.",
    );
  });

  it("closing while connected records the set-up", async () => {
    const { be, w, dialog } = await openDialog([]);
    await be.connectEa(5551);
    await dialog.getByText(/Connected to account #5551/).waitFor();
    await w.page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await w.page.evaluate(() => localStorage.getItem("vantorix:mt5-setup-done"))).toBe("1");
  });
});
