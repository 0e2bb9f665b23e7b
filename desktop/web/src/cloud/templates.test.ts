import { describe, expect, it } from "vitest";
import type { Templates } from "../drawings/edit";
import { TemplateSync, readTemplateRecords, templateChanges, templateKey, uploadsFor } from "./templateSync";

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

  it("uploads entries made while signed out unless the cloud has the same tool, kind and name", () => {
    const local: Templates = {
      HLINE: { saved: [{ name: "Red", style: red, account: null }, { name: "Mine", style: blue, account: null }, { name: "Old", style: blue, account: "a@x.io" }], defaultStyle: blue, defaultAccount: null },
      RAY: { saved: [], defaultStyle: red, defaultAccount: "a@x.io" },
    };
    const cloud = readTemplateRecords([{ tool: "HLINE", kind: "template", name: "Red", style: blue }]);
    expect(uploadsFor(local, cloud).map(templateKey)).toEqual(["HLINE|template|Mine", "HLINE|default|"]);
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
});
