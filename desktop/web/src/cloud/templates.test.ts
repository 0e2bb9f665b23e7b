import { afterEach, describe, expect, it, vi } from "vitest";
import { readTemplates, saveTemplate, type Templates } from "../drawings/edit";
import { TemplateSync, buildTemplates, keepLocal, readTemplateRecords, templateChanges, templateKey, uploadsFor } from "./templateSync";

const red = { color: "#ff0000" };
const blue = { color: "#0000ff" };

describe("drawing templates", () => {
  it("counts only records of template tools, known kinds and style objects", () => {
    const got = readTemplateRecords([
      { tool: "HLINE", kind: "template", name: "Red", style: red },
      { tool: "MEASURE", kind: "template", name: "x", style: red },
      { tool: "HLINE", kind: "other", name: "x", style: red },
      { tool: "HLINE", kind: "default", name: "ignored", style: blue },
      { tool: "RAY", kind: "template", name: "x", style: "red" },
    ]);
    expect(got.map(templateKey)).toEqual(["HLINE|template|Red", "HLINE|default|"]);
  });

  it("uploads entries made while signed out unless the cloud has the same tool, kind and name, and this account's failed saves", () => {
    const local: Templates = {
      HLINE: { saved: [{ name: "Red", style: red, account: null }, { name: "Mine", style: blue, account: null }, { name: "Old", style: blue, account: "a@x.io" }], defaultStyle: blue, defaultAccount: null },
      RAY: { saved: [{ name: "Red", style: red, account: "a@x.io", pending: true }, { name: "Theirs", style: red, account: "b@x.io", pending: true }], defaultStyle: red, defaultAccount: "a@x.io", defaultPending: true },
    };
    const cloud = readTemplateRecords([
      { tool: "HLINE", kind: "template", name: "Red", style: blue },
      { tool: "RAY", kind: "template", name: "Red", style: blue },
    ]);
    expect(uploadsFor(local, cloud, "a@x.io").map(templateKey)).toEqual(["HLINE|template|Mine", "HLINE|default|", "RAY|template|Red", "RAY|default|"]);
  });

  it("finds the user's saves and deletions between two states of the store", () => {
    const before: Templates = { HLINE: { saved: [{ name: "A", style: red, account: null }, { name: "B", style: red, account: null }], defaultStyle: red, defaultAccount: null } };
    const after: Templates = { HLINE: { saved: [{ name: "A", style: blue, account: null }, { name: "C", style: red, account: null }] } };
    const c = templateChanges(before, after);
    expect(c.saves.map(templateKey)).toEqual(["HLINE|template|A", "HLINE|template|C"]);
    expect(c.deletes.map(templateKey)).toEqual(["HLINE|template|B", "HLINE|default|"]);
    expect(templateChanges(after, after)).toEqual({ saves: [], deletes: [] });
  });

  it("a synchronisation uploads, rebuilds under the e-mail and keeps what changed here meanwhile", async () => {
    let store: Templates = { HLINE: { saved: [{ name: "Offline", style: red, account: null }] } };
    const sent: unknown[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const sync = new TemplateSync({
      load: () => store,
      save: (t) => (store = t),
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        sent.push([cmd, args]);
        if (cmd === "cloud_drawing_templates") {
          await gate;
          return [{ tool: "RAY", kind: "template", name: "Cloud", style: blue }] as T;
        }
        return null as T;
      },
    });
    const running = sync.bind("me@x.io");
    // the user saves a template while the read is out
    const before = store;
    store = { HLINE: { saved: [...store.HLINE!.saved, { name: "Fresh", style: blue, account: "me@x.io" }] } };
    await sync.userChanged(before, store);
    release();
    await running;
    expect(sent.map((s) => (s as [string])[0])).toEqual(["cloud_drawing_templates", "cloud_save_drawing_template", "cloud_save_drawing_template"]);
    expect(store.HLINE!.saved.map((s) => `${s.name}:${s.account}`)).toEqual(["Fresh:me@x.io", "Offline:me@x.io"]);
    expect(store.RAY!.saved.map((s) => s.name)).toEqual(["Cloud"]);
  });

  describe("a save the cloud refuses", () => {
    afterEach(() => vi.useRealTimers());

    it("another account's owed saves outlive a rebuild unless this account has the same template", () => {
      const local: Templates = { HLINE: { saved: [{ name: "A", style: red, account: "a@x.io", pending: true }, { name: "B", style: red, account: "a@x.io", pending: true }, { name: "C", style: red, account: "a@x.io" }] } };
      const rebuilt = buildTemplates(readTemplateRecords([{ tool: "HLINE", kind: "template", name: "B", style: blue }]), "b@x.io");
      expect(keepLocal(rebuilt, local, new Set(), "b@x.io").HLINE!.saved).toEqual([
        { name: "A", style: red, account: "a@x.io", pending: true },
        { name: "B", style: blue, account: "b@x.io" },
      ]);
    });

    it("stays in the store as owed, survives a failed retry and goes with the next one, on the drawings' steps", async () => {
      vi.useFakeTimers();
      const cloud = new Map([["HLINE|template|Red", blue]]);
      let store: Templates = {};
      let refuse = 0;
      const calls: string[] = [];
      const sync = new TemplateSync({
        load: () => store,
        save: (t) => (store = t),
        invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
          calls.push(cmd);
          if (cmd === "cloud_drawing_templates") return [...cloud].map(([k, style]) => ({ tool: k.split("|")[0], kind: "template", name: k.split("|")[2], style })) as T;
          if (refuse > 0) {
            refuse--;
            throw new Error("Cloud API error (502): bad gateway");
          }
          const t = args!.template as { tool: string; name: string; style: object };
          cloud.set(`${t.tool}|template|${t.name}`, t.style as typeof blue);
          return t as T;
        },
      });
      await sync.bind("me@x.io");
      expect(store.HLINE!.saved).toEqual([{ name: "Red", style: blue, account: "me@x.io" }]);

      // the user replaces "Red" while the cloud answers with errors
      refuse = 2;
      const before = store;
      store = saveTemplate(store, "HLINE", "Red", { ...red, label: "x" } as never, "me@x.io");
      await sync.userChanged(before, store);
      expect(sync.current.error).toBe("Cloud API error (502): bad gateway");
      expect(readTemplates(JSON.parse(JSON.stringify(store))).HLINE!.saved).toEqual([{ name: "Red", style: red, account: "me@x.io", pending: true }]);

      calls.length = 0;
      await vi.advanceTimersByTimeAsync(4_999);
      expect(calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toEqual(["cloud_drawing_templates", "cloud_save_drawing_template"]);
      expect(store.HLINE!.saved).toEqual([{ name: "Red", style: red, account: "me@x.io", pending: true }]);
      expect(sync.current.error).toBe("Cloud API error (502): bad gateway");

      await vi.advanceTimersByTimeAsync(14_999);
      expect(calls).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toHaveLength(4);
      expect(cloud.get("HLINE|template|Red")).toEqual(red);
      expect(store.HLINE!.saved).toEqual([{ name: "Red", style: red, account: "me@x.io" }]);
      expect(sync.current.error).toBeNull();

      await vi.advanceTimersByTimeAsync(600_000);
      expect(calls).toHaveLength(4);
    });
  });

  describe("a save whose answer has not come", () => {
    afterEach(() => vi.useRealTimers());

    // A cloud whose saves can be refused or held until the test answers them,
    // and a store kept in a stand-in local storage (JSON text) as in the page.
    const setup = () => {
      const cloud = new Map<string, object>();
      let stored = "{}";
      let refuse = 0;
      let hold = 0;
      const held: ((ok: boolean) => void)[] = [];
      const deps = {
        load: () => readTemplates(JSON.parse(stored)),
        save: (t: Templates) => void (stored = JSON.stringify(t)),
        invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
          if (cmd === "cloud_drawing_templates") return [...cloud].map(([k, style]) => ({ tool: k.split("|")[0], kind: "template", name: k.split("|")[2], style })) as T;
          const ok = hold > 0 ? (hold--, await new Promise<boolean>((r) => held.push(r))) : refuse > 0 ? (refuse--, false) : true;
          if (!ok) throw new Error("Cloud API error (502): bad gateway");
          const t = args!.template as { tool: string; name: string; style: object };
          cloud.set(`${t.tool}|template|${t.name}`, t.style);
          return t as T;
        },
      };
      // The user's save as the settings dialog makes it: the store changes at once, then the cloud is called.
      const userSaves = (sync: TemplateSync, name: string) => {
        const before = deps.load();
        deps.save(saveTemplate(before, "HLINE", name, { ...red, label: "x" } as never, "me@x.io"));
        return sync.userChanged(before, deps.load());
      };
      return { cloud, deps, held, userSaves, refuse: (n: number) => void (refuse = n), hold: (n: number) => void (hold = n) };
    };
    const names = (t: Templates) => (t.HLINE?.saved ?? []).map((s) => s.name);

    it.each([
      ["is refused", false],
      ["gets through", true],
    ])("a retry's rebuild while it is out keeps it, and it reaches the cloud when its answer %s", async (_name, ok) => {
      vi.useFakeTimers();
      const h = setup();
      const sync = new TemplateSync(h.deps);
      await sync.bind("me@x.io");
      h.refuse(1);
      await h.userSaves(sync, "First");
      h.hold(1);
      const second = h.userSaves(sync, "Second");
      // the retry of "First" rebuilds from a list that lacks "Second"
      await vi.advanceTimersByTimeAsync(5_000);
      expect(h.cloud.has("HLINE|template|First")).toBe(true);
      expect(names(h.deps.load())).toEqual(["First", "Second"]);
      h.held[0](ok);
      await second;
      await vi.advanceTimersByTimeAsync(15_000);
      expect([...h.cloud.keys()]).toEqual(["HLINE|template|First", "HLINE|template|Second"]);
      expect(h.deps.load().HLINE!.saved).toEqual([
        { name: "First", style: red, account: "me@x.io" },
        { name: "Second", style: red, account: "me@x.io" },
      ]);
    });

    it("one made in another window while a synchronisation here runs outlives its rebuild and its own refusal", async () => {
      vi.useFakeTimers();
      const h = setup();
      const here = new TemplateSync(h.deps);
      const there = new TemplateSync(h.deps);
      await here.bind("me@x.io");
      await there.bind("me@x.io");
      h.refuse(1);
      await h.userSaves(here, "First");
      // the retry here uploads "First" and waits for the answer
      h.hold(1);
      await vi.advanceTimersByTimeAsync(5_000);
      // the other window's save goes out and is refused after the rebuild here
      h.hold(1);
      const other = h.userSaves(there, "Second");
      h.held[0](true);
      await vi.advanceTimersByTimeAsync(0);
      expect(names(h.deps.load())).toEqual(["First", "Second"]);
      h.held[1](false);
      await other;
      await vi.advanceTimersByTimeAsync(5_000);
      expect([...h.cloud.keys()]).toEqual(["HLINE|template|First", "HLINE|template|Second"]);
      expect(h.deps.load().HLINE!.saved.map((s) => `${s.name}:${s.pending === true}`)).toEqual(["First:false", "Second:false"]);
    });

    it("one left unanswered when the window closed is sent by the next window's synchronisation", async () => {
      const h = setup();
      const first = new TemplateSync(h.deps);
      await first.bind("me@x.io");
      h.hold(1);
      void h.userSaves(first, "Red");
      first.dispose();
      const next = new TemplateSync(h.deps);
      await next.bind("me@x.io");
      expect(h.cloud.get("HLINE|template|Red")).toEqual(red);
      expect(h.deps.load().HLINE!.saved).toEqual([{ name: "Red", style: red, account: "me@x.io" }]);
    });
  });
});
