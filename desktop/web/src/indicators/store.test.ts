import { beforeEach, describe, expect, it } from "vitest";
import { useIndicators } from "./store";

describe("indicators store", () => {
  beforeEach(() => useIndicators.setState({ indicators: [], settingsId: null, libraryOpen: false }));

  it("adds up to five, giving each EMA the next length, and refuses a sixth", () => {
    const s = useIndicators.getState;
    expect([s().addIndicator("EMA"), s().addIndicator("RSI"), s().addIndicator("EMA"), s().addIndicator("SESSIONS"), s().addIndicator("EMA")]).toEqual([true, true, true, true, true]);
    expect(s().addIndicator("RSI")).toBe(false);
    expect(s().indicators.filter((i) => i.type === "EMA").map((i) => (i as { length: number }).length)).toEqual([9, 21, 50]);
    expect(s().indicators.every((i) => /^ind_[0-9a-z]+_[0-9a-z]{4}$/.test(i.id))).toBe(true);
  });

  it("reads a patch like a stored record: id and type stay, bad values take the defaults", () => {
    const s = useIndicators.getState;
    s().addIndicator("RSI");
    const { id } = s().indicators[0];
    s().updateIndicator(id, { id: "other", type: "EMA", length: 600, upperLevel: 20, lowerLevel: 80 } as never);
    expect(s().indicators[0]).toMatchObject({ id, type: "RSI", length: 14, upperLevel: 80, lowerLevel: 20 });
    s().openIndicatorSettings(id);
    s().removeIndicator(id);
    expect(s().settingsId).toBeNull();
  });
});
