import { describe, expect, it } from "vitest";
import { readInitialStops, recordInitialStops, MAX_INITIAL_STOPS } from "./initialStops";
import type { PositionItem } from "./types";

const pos = (ticket: number, sl: number) => ({ ticket, sl }) as PositionItem;

describe("initial stops", () => {
  it("records the first stop only, per account, and ignores positions without one", () => {
    const a = recordInitialStops({}, 7, [pos(1, 1.1), pos(2, 0)], 1000)!;
    expect(a).toEqual({ "7:1": { sl: 1.1, at: 1000 } });
    expect(recordInitialStops(a, 7, [pos(1, 1.2)], 2000)).toBeNull();
    expect(recordInitialStops(a, null, [pos(1, 1.2)], 2000)).toEqual({ ...a, "0:1": { sl: 1.2, at: 2000 } });
  });

  it("keeps at most 300 entries, dropping the oldest", () => {
    let s = {};
    for (let i = 0; i < MAX_INITIAL_STOPS; i++) s = recordInitialStops(s, 1, [pos(i, 1)], i)!;
    const next = recordInitialStops(s, 1, [pos(999, 1)], 10_000)!;
    expect(Object.keys(next).length).toBe(MAX_INITIAL_STOPS);
    expect("1:0" in next).toBe(false);
    expect("1:999" in next).toBe(true);
  });

  it("reads a damaged store defensively", () => {
    expect(readInitialStops("x")).toEqual({});
    expect(readInitialStops({ "1:1": { sl: 1, at: 2 }, "1:2": { sl: "1", at: 2 }, "1:3": null })).toEqual({ "1:1": { sl: 1, at: 2 } });
  });
});
