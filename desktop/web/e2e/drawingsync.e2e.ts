import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import { CommandError, FakeBackend } from "./standin";
import { FakeCloudService, signedIn } from "./cloud";

const b = useBackend();

const line = (id: string, price: number) => ({ id, symbol: "EURUSD", tool: "HLINE", createdTimeframe: "H1", timeframes: ["H1"], p1: { time: 1_700_000_000, price }, locked: false, style: { color: "#38bdf8" } });
const storedIds = (p: import("playwright-core").Page) =>
  p.evaluate(() => (JSON.parse(localStorage.getItem("vantorix:drawings:v2") ?? "[]") as { id: string; p1: { price: number } }[]).map((d) => `${d.id}@${d.p1.price}`));

describe("drawing synchronisation", () => {
  it("a drawing changed in a chart window reaches the cloud through the main window, and another computer", async () => {
    const a = b.get();
    const svc = new FakeCloudService();
    signedIn(a, svc, "me@trader.io");
    const other = await FakeBackend.start(a.context.browser()!);
    try {
      signedIn(other, svc, "me@trader.io");
      const mainA = await a.open("main");
      const chart = await a.open("chart-1", "chart=EURUSD&tf=H1&id=chart-1");
      await expect.poll(() => a.callsOf("main", "cloud_drawings").length).toBe(1);
      expect(a.callsOf("chart-1", "cloud_drawings")).toHaveLength(0);

      // the chart window's drawing store writes the shared list
      await chart.page.evaluate((d) => localStorage.setItem("vantorix:drawings:v2", JSON.stringify([d])), line("draw_1", 1.1));
      await expect.poll(() => [...svc.drawingsOf("me@trader.io").keys()]).toEqual(["draw_1"]);
      const sent = a.callsOf("main", "cloud_sync_drawings");
      expect(sent).toHaveLength(1);
      expect((sent[0].args as any).upserts[0]).toMatchObject({ id: "draw_1", symbol: "EURUSD", data: { id: "draw_1", tool: "HLINE" } });
      expect(JSON.parse((await mainA.page.evaluate(() => localStorage.getItem("vantorix:drawings-sync:v1")))!).account).toBe("me@trader.io");

      const mainB = await other.open("main", "", { clock: true });
      // a connected terminal keeps the set-up dialog from opening when the clock jumps
      await expect.poll(() => mainB.listens.length).toBe(1);
      await other.connectEa();
      await expect.poll(() => storedIds(mainB.page)).toEqual(["draw_1@1.1"]);

      // moved on computer A; computer B takes it at its next periodic synchronisation
      await chart.page.evaluate((d) => localStorage.setItem("vantorix:drawings:v2", JSON.stringify([d])), line("draw_1", 1.2));
      await expect.poll(() => (svc.drawingsOf("me@trader.io").get("draw_1")!.data as any).p1.price).toBe(1.2);
      await mainB.page.clock.fastForward(121_000);
      await expect.poll(() => storedIds(mainB.page)).toEqual(["draw_1@1.2"]);

      // signing out on B removes the unchanged cloud copies there
      await mainB.page.getByTestId("cloud-button").click();
      await mainB.page.getByRole("button", { name: "Sign out" }).click();
      await expect.poll(() => storedIds(mainB.page)).toEqual([]);
      expect(svc.drawingsOf("me@trader.io").size).toBe(1);
    } finally {
      await other.close();
    }
  });

  it("undo after a synchronisation brought another computer's line takes only the own line", async () => {
    const a = b.get();
    const svc = new FakeCloudService();
    signedIn(a, svc, "me@trader.io");
    const w = await a.open("main");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    await a.connectEa();
    await expect.poll(() => a.callsOf("main", "cloud_drawings").length).toBe(1);
    const cloudIds = () => [...svc.drawingsOf("me@trader.io").keys()].sort();

    // line A, drawn here, reaches the cloud
    const box = (await w.page.locator(".vx-chart").boundingBox())!;
    await w.page.keyboard.press("Alt+KeyH");
    await w.page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.4);
    await expect.poll(() => storedIds(w.page)).toHaveLength(1);
    const [ownEntry] = await storedIds(w.page);
    const own = ownEntry.split("@")[0];
    await expect.poll(cloudIds).toEqual([own]);

    // line B, made on another computer, arrives with a synchronisation
    const theirs = { ...line("draw_theirs", 2650), symbol: "XAUUSD", timeframes: ["M15"], createdTimeframe: "M15" };
    svc.drawingsOf("me@trader.io").set(theirs.id, { id: theirs.id, symbol: "XAUUSD", data: theirs });
    await w.page.getByTestId("drawings-sync").click();
    await expect.poll(() => storedIds(w.page)).toEqual([ownEntry, "draw_theirs@2650"]);

    await w.page.keyboard.press("Control+z");
    await expect.poll(() => storedIds(w.page)).toEqual(["draw_theirs@2650"]);
    await expect.poll(cloudIds).toEqual(["draw_theirs"]);
    const deletes = a.callsOf("main", "cloud_sync_drawings").flatMap((c) => (c.args as any).deletes);
    expect(deletes).toEqual([own]);
  });

  it.each([
    ["is refused", "refuse"],
    ["has not come when the page reloads", "hang"],
  ] as const)("a template whose save %s is sent again after the reload and kept until the cloud has it", async (_name, first) => {
    const a = b.get();
    signedIn(a, new FakeCloudService(), "me@trader.io");
    const cloud = new Map<string, { tool: string; name: string }>();
    let answer: "refuse" | "hang" | "take" = first;
    a.on("cloud_drawing_templates", () => [...cloud.values()]);
    a.on("cloud_save_drawing_template", async (_label, args) => {
      const t = (args as { template: { tool: string; kind: string; name: string } }).template;
      if (answer === "refuse") throw new CommandError("Cloud API error (502): bad gateway");
      if (answer === "hang") await new Promise(() => {});
      cloud.set(`${t.tool}|${t.kind}|${t.name}`, t);
      return t;
    });
    const savedNames = () => w.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem("vantorix:drawing-templates:v1") ?? "{}") as Record<string, { saved: { name: string; pending?: boolean }[] }>).flatMap((e) => e.saved.map((s) => `${s.name}${s.pending ? " (owed)" : ""}`)));
    const w = await a.open("main");
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars"), { timeout: 20_000 }).toBe("1500");
    await a.connectEa();
    await expect.poll(() => a.callsOf("main", "cloud_drawing_templates").length).toBe(1);

    const box = (await w.page.locator(".vx-chart").boundingBox())!;
    const at = { x: box.x + box.width * 0.5, y: box.y + box.height * 0.4 };
    await w.page.keyboard.press("Alt+KeyH");
    await w.page.mouse.click(at.x, at.y);
    await w.page.mouse.dblclick(at.x, at.y);
    await w.page.getByLabel("Template name").fill("Red");
    await w.page.getByRole("button", { name: "Save template" }).click();
    await expect.poll(() => a.callsOf("main", "cloud_save_drawing_template").length).toBe(1);
    await expect.poll(savedNames).toEqual(["Red (owed)"]);

    answer = "take";
    await w.page.reload();
    await expect.poll(() => [...cloud.keys()]).toEqual(["HLINE|template|Red"]);
    await expect.poll(savedNames).toEqual(["Red"]);
  });
});
