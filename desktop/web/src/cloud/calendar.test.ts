import { afterEach, describe, expect, it, vi } from "vitest";
import { countdownText, isBlocking, modelName, nextHighImpact, ReloadGuard, readEvents, shownEvents } from "./calendar";

const NOW = Date.UTC(2026, 11, 31, 12, 0, 0);
const at = (min: number) => new Date(NOW + min * 60_000).toISOString();
const ev = (id: string, impact: string, min: number) => ({ id, title: id, currency: "USD", impact, eventTime: at(min) });

describe("calendar", () => {
  it.each([
    [90 * 60_000, "1h 30m"],
    [25 * 3_600_000, "1d 1h"],
    [30_000, "1m"],
    [59 * 60_000 + 40_000, "1h 0m"],
    [10_000, "0m"],
  ])("%i ms left reads %s", (ms, text) => expect(countdownText(ms)).toBe(text));

  it("filters by impact and sorts by event time; the next high impact is the first later one in loaded order", () => {
    const events = readEvents([ev("late-high", "HIGH", 120), ev("low", "LOW", 5), ev("med", "MEDIUM", 10), ev("past-high", "HIGH", -5), ev("soon-high", "HIGH", 60)]);
    expect(shownEvents(events, "HIGH").map((e) => e.id)).toEqual(["past-high", "soon-high", "late-high"]);
    expect(shownEvents(events, "HIGH_MEDIUM").map((e) => e.id)).toEqual(["past-high", "med", "soon-high", "late-high"]);
    expect(shownEvents(events, "ALL")).toHaveLength(5);
    expect(nextHighImpact(events, NOW)!.id).toBe("late-high");
  });

  it.each([
    ["HIGH", -10, 15, true],
    ["HIGH", 15, 15, true],
    ["HIGH", 16, 15, false],
    ["MEDIUM", 0, 15, false],
  ])("a %s event %i min away with a %i-minute buffer blocks: %s", (impact, min, buffer, want) => {
    expect(isBlocking(readEvents([ev("x", impact, min)])[0], NOW, buffer)).toBe(want);
  });

  it.each([
    ["gemini-3.8-flash-lite", "Gemini 3.8 Flash-Lite"],
    ["claude-haiku-4-5", "Claude Haiku"],
    ["claude-opus-4", "Claude Opus"],
    ["gpt-5-mini", "gpt-5-mini"],
  ])("model %s reads %s", (id, name) => expect(modelName(id)).toBe(name));

  describe("the reload guard", () => {
    afterEach(() => vi.useRealTimers());
    it("runs at most once a second and folds the requests in between into one", async () => {
      vi.useFakeTimers();
      let runs = 0;
      const g = new ReloadGuard(() => runs++);
      g.request();
      expect(runs).toBe(1);
      for (let i = 0; i < 20; i++) g.request();
      await vi.advanceTimersByTimeAsync(999);
      expect(runs).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(runs).toBe(2);
      await vi.advanceTimersByTimeAsync(5_000);
      expect(runs).toBe(2);
      g.request();
      expect(runs).toBe(3);
    });
  });
});
