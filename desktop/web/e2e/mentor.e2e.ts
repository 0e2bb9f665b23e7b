import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import { FakeCloudService, signedIn } from "./cloud";

const b = useBackend();

const rec = (id: string, price: number) => ({
  id,
  symbol: "XAUUSD.pro",
  data: { id, symbol: "XAUUSD.pro", tool: "HLINE", createdTimeframe: "H1", p1: { time: 1_700_000_000, price }, shared: true, sharedOffsetSec: 7200 },
});

describe("mentor sharing", () => {
  it("following a mentor in the main window brings a feed delta to a chart window", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    svc.mentors.set("annfx", { mentorId: "m-1", handle: "AnnFX", displayName: "Ann", status: "approved" });
    let drawings = [rec("a", 2650)];
    let cursor = 1;
    svc.mentorFeed = (cursors) => {
      const full = !cursors["m-1"];
      const out = { mentors: [{ mentorId: "m-1", cursor, sharing: true, full, drawings: full || cursors["m-1"] < cursor ? drawings : [], removed: [] }] };
      return out;
    };
    const main = await be.open("main");
    const chart = await be.open("chart-1", "chart=XAUUSD&tf=H1&id=chart-1");
    await expect.poll(() => main.listens.length).toBe(1);
    await be.connectEa();
    await main.page.getByRole("tab", { name: "Community" }).click();
    await main.page.getByText("Share your chart analysis with followers in real time.").waitFor();
    await main.page.getByLabel("Mentor handle to follow").fill(" @AnnFX ");
    await main.page.getByRole("button", { name: "Follow", exact: true }).click();
    await main.page.getByText("Following @AnnFX.").waitFor();
    expect(be.callsOf("main", "cloud_mentor").find((c) => (c.args as any).action === "follow")!.args).toEqual({ action: "follow", arg: "AnnFX", body: null });
    const menu = chart.page.getByTestId("mentors-menu");
    await chart.page.getByRole("button", { name: "Mentors" }).click();
    await expect.poll(() => menu.getByTestId("mentor-menu-row").textContent()).toContain("1 drawing on XAUUSD");
    // a delta with two more drawings reaches the chart window; the next poll sends the cursor
    drawings = [rec("b", 2660), rec("c", 2670)];
    cursor = 2;
    // the main window may sit behind the chart (a hidden page polls every 30 s); a live notice wakes it
    await be.emit({ type: "CLOUD_LIVE", event: "down" }, ["main"]);
    await expect.poll(() => menu.getByTestId("mentor-menu-row").textContent()).toContain("3 drawings on XAUUSD");
    expect(svc.feedCalls.some((c) => c["m-1"] === 1)).toBe(true);
    expect(be.callsOf("chart-1", "cloud_mentor").filter((c) => (c.args as any).action === "feed")).toHaveLength(0);

    // hidden from the chart window, the main window stops asking for the feed
    await chart.page.getByRole("button", { name: "Hide @AnnFX on charts" }).click();
    await chart.page.getByRole("button", { name: "Show @AnnFX on charts" }).waitFor();
    expect(main.errors).toEqual([]);
    expect(chart.errors).toEqual([]);
  });

  it("checks a handle as typed: local rules first, then the service", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    const w = await be.open("panel-community", "panel=COMMUNITY");
    const p = w.page;
    await p.getByRole("button", { name: "Create mentor profile" }).click();
    const handle = p.getByPlaceholder("SarahFX");
    const check = p.getByTestId("handle-check");
    const checks = () => be.callsOf("panel-community", "cloud_mentor").filter((c) => (c.args as any).action === "check_handle").length;
    for (const [typed, text] of [["@ab", "Use 3-20 characters."], ["1trader", "Start with a letter."], ["MyVANTORIX", "That handle is reserved."]]) {
      await handle.fill(typed);
      await expect.poll(() => check.textContent()).toBe(text);
    }
    expect(checks()).toBe(0);
    await handle.fill("Taken1");
    await expect.poll(() => check.textContent()).toBe("That handle is taken.");
    await handle.fill("SarahFX");
    await expect.poll(() => check.textContent()).toBe("@SarahFX is available");
    await p.getByPlaceholder("Sarah FX").fill("  Sarah  ");
    await p.getByRole("button", { name: "Save" }).click();
    await p.getByTestId("mentor-handle").waitFor();
    expect(await p.getByTestId("mentor-handle").textContent()).toBe("@SarahFX");
    const save = be.callsOf("panel-community", "cloud_mentor").find((c) => (c.args as any).action === "save")!.args as any;
    expect(save.body).toEqual({ handle: "SarahFX", displayName: "Sarah", autoApprove: true });
    await p.getByRole("button", { name: "Pause sharing" }).click();
    await p.getByText("Paused", { exact: true }).waitFor();
  });
});
