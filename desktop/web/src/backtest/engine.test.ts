import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bar, Timeframe } from "../contract/types";
import { TIMEFRAME_SECONDS } from "../contract/types";
import { DISCONNECTED_WHILE_LOADING, NEED_MT5, REACHED_PRESENT, ReplayEngine, appendNewer, initialReplayState, type ReplayState } from "./engine";

const T = 1_700_006_400; // a whole day
const flat = (time: number, p: number): Bar => ({ time, open: p, high: p + 0.5, low: p - 0.5, close: p + 0.1, volume: 1 });

function series(tf: Timeframe, from: number, count: number): Bar[] {
  const step = TIMEFRAME_SECONDS[tf];
  return Array.from({ length: count }, (_, i) => flat(from + i * step, 100 + i));
}

/** A terminal holding `data` per timeframe, answering each page with the 3000 bars before `before`. */
function terminal(data: Partial<Record<Timeframe, Bar[]>>) {
  const asked: { tf: Timeframe; before: number }[] = [];
  const held: ((bars: Bar[]) => void)[] = [];
  const t = {
    connected: true,
    hold: false,
    asked,
    held,
    page: (_s: string, tf: Timeframe, before: number) => {
      asked.push({ tf, before });
      const bars = (data[tf] ?? []).filter((b) => b.time < before).slice(-3000);
      if (t.hold) return new Promise<Bar[]>((resolve) => held.push(() => resolve(bars)));
      return Promise.resolve(bars);
    },
  };
  return t;
}

function engineOver(term: ReturnType<typeof terminal>) {
  let state: ReplayState = initialReplayState();
  const closed: number[] = [];
  const e = new ReplayEngine({
    page: term.page,
    connected: () => term.connected,
    publish: (p) => (state = { ...state, ...p }),
    onBars: (bars) => closed.push(...bars.map((b) => b.time)),
  });
  return { e, state: () => state, closed };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("joining newer pages", () => {
  const at = (...times: number[]) => times.map((t) => flat(t, t));
  it.each([
    ["after the held bars", at(1, 2, 3), at(4, 5), [1, 2, 3, 4, 5]],
    ["overlapping the tail: the page's bar wins", at(1, 2, 3), [flat(3, 99), flat(4, 4)], [1, 2, 3, 4]],
    ["reaching back before every held bar", at(3, 4), at(1, 2, 3), [1, 2, 3, 4]],
    ["an empty page", at(1, 2), [], [1, 2]],
  ])("%s", (_, held, page, times) => {
    const out = appendNewer(held, page);
    expect(out.map((b) => b.time)).toEqual(times);
    if (page.some((b) => b.time === 3 && b.open === 99)) expect(out[2].open).toBe(99);
  });
});

describe("loading a replay", () => {
  it("asks the bars before the picked time, the next page, then one-minute pages back to the bar's start", async () => {
    const term = terminal({ H1: series("H1", T, 48), M1: series("M1", T, 48 * 60) });
    const { e, state } = engineOver(term);
    expect(await e.startAtBar("EURUSD", "H1", T + 5 * 3600)).toBeNull();
    const start = T + 6 * 3600;
    expect(term.asked).toEqual([
      { tf: "H1", before: T + 5 * 3600 + 1 },
      { tf: "H1", before: T + 5 * 3600 + 3000 * 3600 + 1 },
      { tf: "M1", before: start + 3000 * 60 + 1 },
    ]);
    expect(state()).toMatchObject({ phase: "ready", cursor: start, symbol: "EURUSD", timeframe: "H1", note: null, error: null, runId: 1 });
    expect(state().visible.map((b) => b.time)).toEqual(Array.from({ length: 6 }, (_, i) => T + i * 3600));
  });

  it.each([
    ["a date before every bar", { H1: series("H1", T, 10) }, T - 3600, "MT5 has no H1 history of EURUSD at that date."],
    ["a terminal without the symbol", {}, T, "MT5 has no H1 history of EURUSD at that date."],
  ])("%s fails back to off", async (_, data, at, error) => {
    const { e, state } = engineOver(terminal(data));
    expect(await e.startAtBar("EURUSD", "H1", at)).toBe(error);
    expect(state()).toMatchObject({ phase: "off", error, cursor: null });
  });

  it("needs a connected MT5 to pick, and ends with its message when MT5 goes while loading", async () => {
    const term = terminal({ H1: series("H1", T, 10) });
    const { e, state } = engineOver(term);
    term.connected = false;
    expect(e.openPicker()).toBe(NEED_MT5);
    term.connected = true;
    expect(e.openPicker()).toBeNull();
    expect(state().phase).toBe("picking");
    term.hold = true;
    const loading = e.startAtBar("EURUSD", "H1", T + 3600);
    expect(state().phase).toBe("loading");
    e.disconnected();
    expect(state()).toMatchObject({ phase: "off", error: DISCONNECTED_WHILE_LOADING });
    term.held.forEach((r) => r([]));
    expect(await loading).toBeNull();
    expect(state().phase).toBe("off");
  });

  it("a chart change during the replay reloads it at the same cursor; while picking it does nothing", async () => {
    const term = terminal({ H1: series("H1", T, 48), M1: series("M1", T, 48 * 60) });
    const { e, state } = engineOver(term);
    await e.startAtBar("EURUSD", "H1", T + 5 * 3600);
    await e.step();
    await e.play();
    await vi.advanceTimersByTimeAsync(150); // a little way into the seventh hour
    e.pause();
    const cursor = state().cursor!;
    expect(cursor).toBeGreaterThan(T + 7 * 3600);
    expect(await e.chartChanged("EURUSD", "M1")).toBeNull();
    expect(state()).toMatchObject({ phase: "ready", timeframe: "M1", cursor, runId: 2 });
    e.openPicker();
    await e.chartChanged("EURUSD", "H1");
    expect(state()).toMatchObject({ phase: "picking", runId: 2 });
  });

  it("drops the answers of an older load", async () => {
    const term = terminal({ M1: series("M1", T, 100) });
    const { e, state } = engineOver(term);
    term.hold = true;
    const first = e.startAtBar("EURUSD", "M1", T + 10 * 60);
    term.hold = false;
    await e.startAtBar("EURUSD", "M1", T + 50 * 60);
    term.held[0]([]);
    await first;
    expect(state()).toMatchObject({ phase: "ready", cursor: T + 51 * 60, runId: 2, error: null });
  });
});

describe("playing and stepping", () => {
  it("plays at 10 bars a second to the end of the data, then says it reached the present", async () => {
    const term = terminal({ H1: series("H1", T, 30), M1: series("M1", T, 30 * 60) });
    const { e, state, closed } = engineOver(term);
    await e.startAtBar("EURUSD", "H1", T);
    e.setSpeed(10);
    e.play();
    expect(state().playing).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    // One second at 10 bars a second: ten more hours, each bar passed on as it closed.
    expect(state().cursor).toBe(T + 11 * 3600);
    expect(closed).toEqual(Array.from({ length: 10 }, (_, i) => T + (i + 1) * 3600));
    // Fewer than 25 bars closed: the store's list is not refreshed yet, only the cursor.
    expect(state().visible).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(state()).toMatchObject({ phase: "ended", playing: false, note: REACHED_PRESENT, cursor: T + 30 * 3600 });
    expect(state().visible).toHaveLength(30);
  });

  it("a bar forms from one-minute bars inside the hour while playing slowly", async () => {
    const term = terminal({ H1: series("H1", T, 30), M1: series("M1", T, 30 * 60) });
    const { e, state } = engineOver(term);
    await e.startAtBar("EURUSD", "H1", T);
    e.setSpeed(0.1);
    e.play();
    await vi.advanceTimersByTimeAsync(1000); // 360 s of bar time
    e.pause();
    expect(state()).toMatchObject({ playing: false, cursor: T + 3600 + 360 });
    const forming = state().visible.at(-1)!;
    // Built from the six minutes that ended, opened at the hour's open and held inside the hour's range.
    expect(forming).toEqual({ time: T + 3600, open: 101, high: 101.5, low: 101, close: 101.5, volume: 6 });
  });

  it("on M1 every step closes one whole bar; past the last bar it ends", async () => {
    const term = terminal({ M1: series("M1", T, 5) });
    const { e, state } = engineOver(term);
    await e.startAtBar("EURUSD", "M1", T + 60);
    expect(state().cursor).toBe(T + 120);
    await e.step();
    expect(state()).toMatchObject({ cursor: T + 180, phase: "ready" });
    expect(state().visible.map((b) => b.time)).toEqual([T, T + 60, T + 120]);
    await e.step();
    await e.step();
    expect(state()).toMatchObject({ cursor: T + 300, phase: "ready" });
    await e.step();
    expect(state()).toMatchObject({ cursor: T + 300, phase: "ended", note: REACHED_PRESENT });
  });

  it("loads the next page of bars while playing and waits at the horizon meanwhile", async () => {
    const bars = series("M1", T, 3500);
    const term = terminal({ M1: bars });
    const { e, state } = engineOver(term);
    // Two pages hold bars 0..3000 and the page after: bars up to 3499 (all of them).
    await e.startAtBar("EURUSD", "M1", T + 2000 * 60);
    expect(term.asked.map((a) => a.before)).toEqual([T + 2000 * 60 + 1, T + 2000 * 60 + 3000 * 60 + 1]);
    e.setSpeed(10);
    e.play();
    await vi.advanceTimersByTimeAsync(100);
    // 1,499 bars still lie ahead: nothing more is asked yet.
    expect(term.asked).toHaveLength(2);
    e.exit();
    expect(state()).toMatchObject({ phase: "off", cursor: null, visible: [], playing: false });
  });
});
