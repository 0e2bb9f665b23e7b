import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MentorFeedRunner, useMentorFeed } from "./mentorFeed";

describe("the mentor feed's schedule", () => {
  let calls: string[];
  let fail: string | null;
  let runner: MentorFeedRunner;
  let rand: number;
  const make = () =>
    new MentorFeedRunner({
      random: () => rand,
      hidden: () => false,
      invoke: async <T,>(_cmd: string, args?: Record<string, unknown>) => {
        calls.push(String(args?.action));
        if (fail) throw new Error(fail);
        if (args?.action === "following") return { mentors: [{ mentorId: "m1", handle: "Ann", status: "approved" }] } as T;
        return { mentors: [{ mentorId: "m1", cursor: 3, sharing: true, full: true, drawings: [] }] } as T;
      },
    });

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    fail = null;
    rand = 0.5;
    useMentorFeed.setState({ visible: ["m1"], following: [], feeds: new Map(), account: null });
    runner = make();
  });
  afterEach(() => {
    runner.dispose();
    vi.useRealTimers();
  });

  it("polls at once on binding, then every 3 s; a later wake-up does not push the due poll back", async () => {
    runner.bind("me@x.io");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["following", "feed"]);
    runner.live({ event: "up" }); // would wake in 5 s, later than the poll due in 3 s
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls).toEqual(["following", "feed", "feed"]);
    // with the stream up the next one waits a minute, but no longer than the following list's
    // refresh, due 60 s after it was read at the start
    await vi.advanceTimersByTimeAsync(56_999);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.slice(3)).toEqual(["following", "feed"]);
  });

  it("a failure shows its text without the service's prefix and waits 15 s", async () => {
    fail = "Cloud API error (502): Bad gateway";
    runner.bind("me@x.io");
    await vi.advanceTimersByTimeAsync(0);
    expect(useMentorFeed.getState().error).toBe("Bad gateway");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls).toHaveLength(1);
    fail = null;
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["following", "following", "feed"]);
    expect(useMentorFeed.getState().error).toBeNull();
  });

  it("signed out, the state is cleared and nothing more is scheduled", async () => {
    runner.bind("me@x.io");
    await vi.advanceTimersByTimeAsync(0);
    expect(useMentorFeed.getState().feeds.size).toBe(1);
    runner.bind(null);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(useMentorFeed.getState().feeds.size).toBe(0);
    expect(calls).toEqual(["following", "feed"]);
  });
});
