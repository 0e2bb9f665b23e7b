import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { listening, useBackend } from "./harness";
import { CommandError } from "./standin";
import { FakeCloudService, signedIn } from "./cloud";

const b = useBackend();
const EMAIL = "me@trader.io";

const line = (id: string, symbol: string, price: number, shared = false) => {
  const data = { id, symbol, tool: "HLINE", createdTimeframe: "M15", timeframes: ["M15"], p1: { time: 1_700_000_000, price }, locked: false, style: { color: "#38bdf8" }, ...(shared ? { shared: true, sharedOffsetSec: 0 } : {}) };
  return { id, symbol, data };
};
const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("vantorix:drawings:v2") ?? "[]") as { id: string; symbol: string; shared?: boolean; sharedOffsetSec?: number }[]);

describe("drawing bar cloud buttons", () => {
  it("a mentor shares drawings one by one and a whole symbol, up to 1000", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc, EMAIL);
    const cloud = svc.drawingsOf(EMAIL);
    for (let i = 0; i < 998; i++) cloud.set(`e${i}`, line(`e${i}`, "EURUSD", 1.1 + i / 1e4, true));
    cloud.set("x1", line("x1", "XAUUSD", 2000));
    const w = await be.open("main");
    const p = w.page;
    await expect.poll(() => p.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    await be.connectEa();
    await expect.poll(async () => (await stored(p)).length).toBe(999);
    const toolbarShare = p.getByTestId("share-symbol-drawings");
    // no mentor profile yet: nothing to share with
    await p.getByTestId("drawings-sync").waitFor();
    expect(await toolbarShare.count()).toBe(0);

    await p.getByRole("tab", { name: "Community" }).click();
    await p.getByRole("button", { name: "Create mentor profile" }).click();
    await p.getByPlaceholder("SarahFX").fill("AnnFX");
    await p.getByRole("button", { name: "Save" }).click();
    await p.getByTestId("mentor-handle").waitFor();
    await expect.poll(() => toolbarShare.getAttribute("title")).toBe("Share all XAUUSD drawings with followers (0 of 1 shared)");

    // a new line, shared from its own bar with the broker offset
    const box = (await p.locator(".vx-chart").boundingBox())!;
    const drawLine = async (fy: number) => {
      await p.keyboard.press("Alt+KeyH");
      await p.mouse.move(box.x + box.width * 0.5, box.y + box.height * fy);
      await p.mouse.down();
      await p.mouse.up();
    };
    await drawLine(0.4);
    const bar = p.getByTestId("selected-drawing");
    await bar.getByRole("button", { name: "Share with followers" }).click();
    await expect.poll(() => bar.getByRole("button", { name: "Stop sharing with followers" }).getAttribute("title")).toBe("Shared with your followers. Click to stop sharing it");
    const ownLines = async () => (await stored(p)).filter((d) => d.symbol === "XAUUSD" && d.id !== "x1");
    await expect.poll(ownLines).toMatchObject([{ shared: true, sharedOffsetSec: expect.any(Number) }]);
    const [mine] = await ownLines();

    // the whole symbol: 1000 shared now, and the cloud gets both
    await expect.poll(() => toolbarShare.getAttribute("title")).toBe("Share all XAUUSD drawings with followers (1 of 2 shared)");
    await toolbarShare.click();
    await expect.poll(() => toolbarShare.getAttribute("title")).toBe("All 2 XAUUSD drawings are shared with followers. Click to stop sharing them");
    await expect.poll(() => [cloud.get("x1")?.data, cloud.get(mine.id)?.data].map((d: any) => d?.shared === true && typeof d.sharedOffsetSec === "number")).toEqual([true, true]);

    // past the limit: neither the new line's bar nor the toolbar shares it
    await drawLine(0.6);
    await expect.poll(() => ownLines().then((l) => l.length)).toBe(2);
    const refused = bar.getByRole("button", { name: "Share with followers" });
    await expect.poll(() => refused.getAttribute("title")).toBe("You share 1000 drawings, the most allowed. Stop sharing one first");
    expect(await refused.isDisabled()).toBe(true);
    await expect.poll(() => toolbarShare.getAttribute("title")).toBe("Share all XAUUSD drawings with followers (2 of 3 shared)");
    await toolbarShare.click();
    await expect.poll(() => toolbarShare.getAttribute("title")).toBe("1 drawings were not shared: you share the most drawings allowed (2 of 3 on XAUUSD)");
    expect(w.errors).toEqual([]);
  });

  it("the sync button tells the drawings' cloud state and synchronises at once when clicked", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc, EMAIL);
    let down = false;
    be.on("cloud_drawings", () => {
      if (down) throw new CommandError("Cloud API error (503): down");
      return [...svc.drawingsOf(EMAIL).values()];
    });
    const w = await be.open("main");
    const p = w.page;
    await listening(w);
    await be.connectEa();
    const sync = p.getByTestId("drawings-sync");
    const fulls = () => be.callsOf("main", "cloud_drawings").length;
    await expect.poll(() => sync.getAttribute("title")).toBe(`Drawings saved to ${EMAIL} (synced just now). Click to sync now.`);
    expect(fulls()).toBe(1);

    down = true;
    await sync.click();
    await expect.poll(() => sync.getAttribute("title")).toBe("Drawings not saved to your account yet (Cloud API error (503): down). Vantorix keeps retrying; click to retry now.");
    expect(fulls()).toBe(2);
    down = false;
    await sync.click();
    await expect.poll(() => sync.getAttribute("title")).toBe(`Drawings saved to ${EMAIL} (synced just now). Click to sync now.`);

    await p.getByTestId("cloud-button").click();
    await p.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => sync.getAttribute("title")).toBe("Drawings are saved on this device only. Sign in to Vantorix to keep them in your account and see them everywhere you sign in.");
    // a chart window has no sync button
    const chart = await be.open("chart-1", "chart=XAUUSD&tf=M15&id=chart-1");
    await chart.page.getByTestId("drawing-toolbar").waitFor({ timeout: 20_000 });
    expect(await chart.page.getByTestId("drawings-sync").count()).toBe(0);
    expect(w.errors).toEqual([]);
  });
});
