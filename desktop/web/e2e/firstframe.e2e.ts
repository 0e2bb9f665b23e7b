import { describe, expect, it } from "vitest";
import { useBackend } from "./harness";

const b = useBackend();

// Installed before the page's own scripts: every distinct content of the root,
// in order, each with the number of frames drawn before it appeared.
const RECORD = () => {
  const seen: { html: string; frames: number }[] = [];
  (window as any).__vxRoot = seen;
  let frames = 0;
  const tick = () => {
    frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new MutationObserver(() => {
    const root = document.getElementById("root");
    if (!root) return;
    const html = root.innerHTML;
    if (html && seen[seen.length - 1]?.html !== html) seen.push({ html, frames });
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
};

type Seen = { html: string; frames: number }[];

describe("the first frame", () => {
  it("the main window paints it before the application runs, and React's first render shows the same top bar and frame", async () => {
    const be = b.get();
    await be.context.addInitScript(RECORD);
    const w = await be.open("main");
    await w.page.waitForSelector("[data-testid=dock]");
    const seen = (await w.page.evaluate(() => (window as any).__vxRoot)) as Seen;
    expect(seen.length).toBeGreaterThanOrEqual(2);
    const [frame, react] = seen;
    expect(frame.html).toContain('class="vx-topbar"');
    expect(frame.html).not.toContain("vx-dock");
    // A frame was drawn between the two: the first frame reached the screen before the application's chunk ran.
    expect(react.frames).toBeGreaterThan(frame.frames);
    // React's first render, with what the first frame leaves out (the layout's contents, the dock, dialogs) taken away.
    // Attributes in one order: React's client sets an image's source after its other attributes.
    const [reduced, first] = await w.page.evaluate(
      ([html, frameHtml]) => {
        const parse = (h: string) => {
          const t = document.createElement("template");
          t.innerHTML = h;
          for (const el of t.content.querySelectorAll("*")) {
            const attrs = [...el.attributes].map((a) => [a.name, a.value] as const).sort(([a], [b]) => (a < b ? -1 : 1));
            for (const [n] of attrs) el.removeAttribute(n);
            for (const [n, v] of attrs) el.setAttribute(n, v);
          }
          return t;
        };
        const t = parse(html);
        const area = t.content.querySelector(".vx-app > .vx-main-area")!;
        area.replaceChildren();
        while (area.nextSibling) area.nextSibling.remove();
        return [t.innerHTML, parse(frameHtml).innerHTML];
      },
      [react.html, frame.html],
    );
    // Element by element, so that a difference names its place.
    expect(reduced.split("><")).toEqual(first.split("><"));
    expect(await w.page.evaluate(() => document.getElementById("vx-first-frame"))).toBeNull();
    expect(w.errors).toEqual([]);
  });

  it.each([
    ["chart-1", "chart=EURUSD&tf=H1&id=chart-1"],
    ["panel-ticket", "panel=TICKET"],
    ["panel-positions", "panel=POSITIONS"],
    ["panel-backtest", "panel=BACKTEST"],
  ])("the %s window never shows it", async (label, fragment) => {
    const be = b.get();
    await be.context.addInitScript(RECORD);
    const w = await be.open(label, fragment);
    await w.page.waitForSelector("#root > *");
    await w.page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
    const seen = (await w.page.evaluate(() => (window as any).__vxRoot)) as Seen;
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.filter((s) => s.html.includes("vx-topbar") || s.html.includes('data-role="main"'))).toEqual([]);
    expect(await w.page.evaluate(() => document.getElementById("vx-first-frame"))).toBeNull();
    expect(w.errors).toEqual([]);
  });
});
