import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";
import { FakeCloudService, installShotStore, signedIn } from "./cloud";
import { CommandError } from "./standin";

const b = useBackend();

const deal = (o: Record<string, unknown>) => ({
  trade: { mt5AccountLogin: 5551, positionId: 1, symbol: "EURUSD", side: "BUY", volume: 0.1, openPrice: 1.1, closePrice: 1.105, initialSl: 1.095, tp: 1.12, netProfit: 5, openTime: new Date(Date.now() - 7_200_000).toISOString(), closeTime: new Date(Date.now() - 3_600_000).toISOString(), ...o },
  entry: null,
});

// A journal panel window listing two closed trades: EURUSD position 1 (second) and XAUUSD position 2.
async function twoTrades(be: ReturnType<typeof b.get>, opts: { clock?: boolean } = {}) {
  const svc = new FakeCloudService();
  signedIn(be, svc);
  svc.journal = [deal({}), deal({ positionId: 2, symbol: "XAUUSD", closeTime: new Date().toISOString() })];
  const w = await be.open("panel-journal", "panel=JOURNAL", opts);
  const rows = w.page.getByTestId("journal-row");
  await expect.poll(() => rows.count()).toBe(2);
  return { svc, w, p: w.page, rows };
}

describe("the trade journal", () => {
  it("joins a position's deals, saves notes after editing, moves cloud images here and adds the chart", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    const shots = installShotStore(be);
    svc.journal = [deal({}), deal({ volume: 0.2, closePrice: 1.11 }), deal({ volume: 0.1 }), deal({ positionId: 2, symbol: "XAUUSD", netProfit: -12.5, closeTime: new Date().toISOString() })];
    svc.journalImages = [{ id: "cloud-1", account: 5551, positionId: 1, kind: "entry", createdAt: "2026-12-30T10:00:00Z", bytes: Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]) }];
    const w = await be.open("main");
    const p = w.page;
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    await p.getByRole("tab", { name: "Journal" }).click();
    const rows = p.getByTestId("journal-row");
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.first().textContent()).toContain("XAUUSD");
    const list = be.callsOf("main", "cloud_journal_list")[0].args as any;
    expect(list.account).toBe(5551);
    expect(list.from).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

    // the cloud image was saved here before its cloud copy went
    await expect.poll(() => svc.journalImages.length).toBe(0);
    const cmds = w.calls.map((c) => c.cmd);
    expect(cmds.indexOf("journal_shot_save")).toBeLessThan(cmds.indexOf("cloud_journal_delete_image"));
    expect(shots[0]).toMatchObject({ scope: "live", owner: "5551", positionId: 1, kind: "entry", mime: "image/jpeg", createdMs: Date.parse("2026-12-30T10:00:00Z") });
    await expect.poll(() => rows.nth(1).textContent()).toContain("1 screenshot");

    await rows.nth(1).click();
    await p.getByText("Journal for EURUSD position 1").waitFor();
    await p.getByText("(3 closes)", { exact: false }).waitFor();
    await p.getByPlaceholder("e.g. London breakout").fill("London breakout");
    await p.getByRole("button", { name: "FOMO" }).click();
    await p.getByLabel("Add your own mistake").fill("  late   again ");
    await p.getByLabel("Add your own mistake").press("Enter");
    // saved 900 ms after the last edit (a slow machine may save a step in between)
    await expect
      .poll(() => svc.journalSaved.at(-1))
      .toEqual({ account: 5551, positionId: 1, entry: { setup: "London breakout", mistakes: ["FOMO", "late again"], emotions: [], rating: 0, plan: "", note: "", lesson: "" } });
    await p.getByText("Saved", { exact: true }).waitFor();
    await expect.poll(() => rows.nth(1).textContent()).toContain("Journaled");

    await p.getByRole("button", { name: "Add chart" }).click();
    await expect.poll(() => shots.length).toBe(2);
    expect(shots[1]).toMatchObject({ kind: "manual", positionId: 1, owner: "5551" });
    expect(["image/webp", "image/jpeg"]).toContain(shots[1].mime);
    expect(shots[1].size).toBeLessThanOrEqual(921_600);
    await expect.poll(() => p.getByTestId("journal-shot").count()).toBe(2);
    await p.getByRole("button", { name: "Delete Added screenshot" }).click();
    await expect.poll(() => shots.length).toBe(1);
    expect(w.errors).toEqual([]);
  });

  it("notes whose save failed stay with their trade, marked in the list, until a save succeeds", async () => {
    const be = b.get();
    let failure: string | null = "Cloud API error (502): bad gateway";
    const saved: any[] = [];
    const { w, p, rows } = await twoTrades(be);
    be.on("cloud_journal_save", (_l, args) => {
      if (failure) throw new CommandError(failure);
      saved.push(args);
      return args.entry;
    });
    await rows.nth(1).click();
    await p.getByText("Journal for EURUSD position 1").waitFor();
    const happened = p.getByPlaceholder("How the trade played out");
    await happened.fill("Held through the news");
    await expect.poll(() => p.getByTestId("journal-save-state").textContent()).toBe("Cloud API error (502): bad gateway");
    await happened.fill("Held through the news, again");
    // leaving the trade saves what is left, and that fails too
    await rows.nth(0).click();
    await p.getByText("Journal for XAUUSD position 2").waitFor();
    await expect.poll(() => rows.nth(1).textContent()).toContain("Unsaved notes");
    expect(await rows.nth(0).textContent()).toContain("No notes");

    await rows.nth(1).click();
    await p.getByText("Journal for EURUSD position 1").waitFor();
    expect(await happened.inputValue()).toBe("Held through the news, again");
    expect(await p.getByTestId("journal-save-state").textContent()).toBe("Cloud API error (502): bad gateway");

    // once the cloud answers, the next save takes the kept notes with it
    failure = null;
    await happened.fill("Held through the news, twice");
    await expect.poll(() => saved.map((a) => [a.positionId, a.entry.note])).toEqual([[1, "Held through the news, twice"]]);
    await expect.poll(() => rows.nth(1).textContent()).toContain("Journaled");
    expect(await rows.nth(1).textContent()).not.toContain("Unsaved notes");

    // and notes kept when a save at closing failed are saved as the editor closes again
    failure = "Cloud API error (502): bad gateway";
    await happened.fill("Held through the news, three times");
    await expect.poll(() => p.getByTestId("journal-save-state").textContent()).toBe(failure);
    await rows.nth(0).click();
    await expect.poll(() => rows.nth(1).textContent()).toContain("Unsaved notes");
    failure = null;
    await rows.nth(1).click();
    expect(await happened.inputValue()).toBe("Held through the news, three times");
    await rows.nth(0).click();
    await expect.poll(() => saved.map((a) => a.entry.note)).toEqual(["Held through the news, twice", "Held through the news, three times"]);
    await expect.poll(() => rows.nth(1).textContent()).toContain("Journaled");
    await rows.nth(1).click();
    expect(await happened.inputValue()).toBe("Held through the news, three times");
    expect(w.errors).toEqual([]);
  });

  it("notes whose save failed outlive their window: reloaded, and in every other window", async () => {
    const be = b.get();
    const { p, rows } = await twoTrades(be);
    let failure: string | null = "Cloud API error (502): bad gateway";
    be.on("cloud_journal_save", (_l, args) => {
      if (failure) throw new CommandError(failure);
      return args.entry;
    });
    const other = await be.open("panel-journal-2", "panel=JOURNAL");
    const otherRows = other.page.getByTestId("journal-row");
    await expect.poll(() => otherRows.count()).toBe(2);
    await rows.nth(1).click();
    await p.getByPlaceholder("How the trade played out").fill("Held through the news");
    await expect.poll(() => p.getByTestId("journal-save-state").textContent()).toBe(failure);
    await expect.poll(() => otherRows.nth(1).textContent()).toContain("Unsaved notes");

    await p.reload();
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.nth(1).textContent()).toContain("Unsaved notes");
    await rows.nth(1).click();
    expect(await p.getByPlaceholder("How the trade played out").inputValue()).toBe("Held through the news");
    expect(await p.getByTestId("journal-save-state").textContent()).toBe(failure);

    // saved from here, they are gone from the other window's list too
    failure = null;
    await p.getByPlaceholder("How the trade played out").fill("Held through the news, saved");
    await expect.poll(() => p.getByTestId("journal-save-state").textContent()).toBe("Saved");
    await expect.poll(() => otherRows.nth(1).textContent()).not.toContain("Unsaved notes");
  });

  it("notes not saved yet when the window goes are kept for the trade and saved when it is next left", async () => {
    const be = b.get();
    const { svc, p, rows } = await twoTrades(be, { clock: true });
    await rows.nth(1).click();
    await p.getByPlaceholder("How the trade played out").fill("Typed just before closing");
    await p.reload();
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.nth(1).textContent()).toContain("Unsaved notes");
    await rows.nth(1).click();
    expect(await p.getByPlaceholder("How the trade played out").inputValue()).toBe("Typed just before closing");
    await rows.nth(0).click();
    await expect.poll(() => svc.journalSaved.map((s: any) => s.entry.note)).toEqual(["Typed just before closing"]);
    await expect.poll(() => rows.nth(1).textContent()).toContain("Journaled");
  });

  it("a slow save that fails after newer notes were typed neither keeps nor brings back the older notes", async () => {
    const be = b.get();
    const { w, p, rows } = await twoTrades(be, { clock: true });
    const started: string[] = [];
    let failFirst: (e: CommandError) => void = () => {};
    be.on("cloud_journal_save", (_l, args) => {
      started.push(args.entry.note);
      if (started.length > 1) return args.entry;
      return new Promise((_ok, fail) => (failFirst = fail));
    });
    await rows.nth(1).click();
    const happened = p.getByPlaceholder("How the trade played out");
    await happened.fill("First thought");
    await p.clock.runFor(1_000);
    await expect.poll(() => started.length).toBe(1);
    await happened.fill("First thought, then the whole story");
    // the newer notes go only after the older save is answered, so the cloud keeps the newer
    await p.clock.runFor(1_000);
    failFirst(new CommandError("Cloud API error (502): bad gateway"));
    await expect.poll(() => started).toEqual(["First thought", "First thought, then the whole story"]);
    await expect.poll(() => p.getByTestId("journal-save-state").textContent()).toBe("Saved");
    await expect.poll(() => rows.nth(1).textContent()).toContain("Journaled");
    expect(await rows.nth(1).textContent()).not.toContain("Unsaved notes");
    await rows.nth(0).click();
    await p.getByText("Journal for XAUUSD position 2").waitFor();
    await rows.nth(1).click();
    expect(await happened.inputValue()).toBe("First thought, then the whole story");
    expect(w.errors).toEqual([]);
  });

  it("with Not journaled ticked, the trade being written stays listed until the trader leaves it", async () => {
    const { svc, p, rows } = await twoTrades(b.get());
    await p.getByLabel("Not journaled").check();
    await rows.nth(1).click();
    await p.getByPlaceholder("e.g. London breakout").fill("London breakout");
    await expect.poll(() => svc.journalSaved.length).toBeGreaterThan(0);
    await p.getByText("Saved", { exact: true }).waitFor();
    expect(await rows.count()).toBe(2);
    await p.getByPlaceholder("e.g. London breakout").fill("London breakout retest");
    expect(await p.getByPlaceholder("e.g. London breakout").inputValue()).toBe("London breakout retest");

    await rows.nth(0).click();
    await p.getByText("Journal for XAUUSD position 2").waitFor();
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.first().textContent()).toContain("XAUUSD");
  });

  it("an empty journal reads as none yet over all time, and as an empty range otherwise", async () => {
    const be = b.get();
    signedIn(be, new FakeCloudService());
    const w = await be.open("panel-journal", "panel=JOURNAL");
    await w.page.getByText("No closed trades in this range.").waitFor();
    await w.page.getByRole("group", { name: "Range" }).getByRole("button", { name: "All" }).click();
    await w.page.getByText("No journal yet.").waitFor();
    expect(await w.page.getByText("No closed trades in this range.").count()).toBe(0);
  });

  it("a (404) from the journal list reads as the server not having the journal yet", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    be.on("cloud_journal_list", () => {
      throw new Error("Cloud API error (404): Not Found");
    });
    const w = await be.open("panel-journal", "panel=JOURNAL");
    await w.page.getByText("The trade journal is not available on the Vantorix server yet. It starts working after the next server update.").waitFor();
  });

  it("the main window saves the chart when a position opens and when it closes, positions open at connection excepted", async () => {
    const be = b.get();
    const svc = new FakeCloudService();
    signedIn(be, svc);
    const shots = installShotStore(be);
    const w = await be.open("main");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    const pos = (ticket: number, symbol = "XAUUSD") => ({ ticket, symbol, side: "BUY", volume: 0.1, openPrice: 2650, sl: 0, tp: 0, profit: 0, swap: 0, openTime: 1 });
    await be.emit({ type: "POSITIONS", items: [pos(1)] });
    await be.emit({ type: "POSITIONS", items: [pos(1), pos(2), pos(3, "EURUSD")] });
    await expect.poll(() => shots.map((s) => `${s.kind}:${s.positionId}`)).toEqual(["entry:2"]);
    await be.emit({ type: "POSITIONS", items: [pos(3, "EURUSD")] });
    await expect.poll(() => shots.map((s) => `${s.kind}:${s.positionId}`).sort()).toEqual(["entry:2", "exit:1", "exit:2"]);
    expect(shots.every((s) => s.scope === "live" && s.owner === "5551")).toBe(true);
    const headers = be.callsOf("main", "journal_shot_save").map((c) => c.headers!);
    expect(headers[0]).toMatchObject({ "x-scope": "live", "x-owner": "5551", "x-position": "2", "x-kind": "entry" });
  });

  it("the chart's screenshot button saves the framed chart through the shell", async () => {
    const be = b.get();
    be.on("save_snapshot", () => "/home/me/Pictures/Vantorix/chart.png");
    const w = await be.open("main");
    await expect.poll(() => w.listens.length).toBe(1);
    await be.connectEa(5551);
    await expect.poll(() => w.page.getByTestId("chart").getAttribute("data-bars")).not.toBe("0");
    await w.page.getByRole("button", { name: "Chart screenshot (Ctrl+Shift+S copies)" }).click();
    await w.page.getByRole("menuitem", { name: "Save image" }).click();
    await w.page.getByText("Saved to Pictures\\Vantorix").waitFor();
    const call = be.callsOf("main", "save_snapshot")[0];
    expect(call.headers!["x-file-name"]).toMatch(/^Vantorix_XAUUSD_[A-Z0-9]+_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
    expect(Buffer.from((call.args as any).body64, "base64").subarray(0, 4)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    await w.page.getByRole("button", { name: "Open folder" }).click();
    await expect.poll(() => be.callsOf("main", "open_snapshot_folder").length).toBe(1);
  });
});

