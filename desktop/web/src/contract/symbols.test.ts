import { describe, expect, it } from "vitest";
import { CatalogCollector, groupOf, groupsPresent, marketBadge, reducedName, searchCatalog, type Group } from "./symbols";
import type { SymbolListItem } from "./types";

const item = (name: string, path = "", description = "", visible = false): SymbolListItem => ({ name, path, description, visible });

describe("instrument groups", () => {
  it.each<[string, SymbolListItem, Group]>([
    ["EURUSD.m by its Forex path", item("EURUSD.m", "Forex\\Majors\\EURUSD.m"), "Forex"],
    ["GER40.cash by its Indices path", item("GER40.cash", "Indices\\GER40.cash"), "Indices"],
    ["XAUUSD by name", item("XAUUSD"), "Metals"],
    ["EURSEK by currencies", item("EURSEK"), "Forex"],
    ["a company description", item("AAPL", "", "Apple Inc"), "Stocks"],
    ["a company word inside another word does not count", item("ZZZ", "", "Incredible things"), "Other"],
    ["crypto path wins over a metal name", item("XAUBTC", "Crypto/XAUBTC"), "Crypto"],
    ["the word oil in the path", item("BRN", "Energy Oil\\BRN"), "Energies"],
    ["oil inside a word does not count", item("TOIL", "Soil\\TOIL"), "Other"],
    ["US stocks path", item("TSLA", "US Big Stocks\\TSLA"), "Stocks"],
    ["cash word in the path", item("X", "Cash\\X"), "Indices"],
    ["the last path part is the name, not a folder", item("OIL", "Misc\\Gold"), "Energies"],
    ["lower-case tail removed before the prefix test", item("BTCUSDm"), "Crypto"],
    ["NAS100 by name", item("NAS100"), "Indices"],
    ["six letters, one half not a currency", item("EURXYZ"), "Other"],
    ["ETFs path", item("SPY", "ETFs\\SPY"), "Stocks"],
    ["minor path", item("AUDNZD", "FX Minors/AUDNZD"), "Forex"],
    ["grain path", item("ZW", "Agriculture Grains\\ZW"), "Commodities"],
  ])("%s", (_n, it_, want) => expect(groupOf(it_)).toBe(want));

  it("reduces names for the prefix test", () => {
    expect(reducedName("EURUSD.m")).toBe("EURUSD");
    expect(reducedName("GER40.cash")).toBe("GER40");
    expect(reducedName("US30")).toBe("US30");
    expect(reducedName("btc")).toBe("BTC");
  });

  it("offers Market Watch first and the present groups in their order", () => {
    const items = [item("BTCUSD"), item("EURUSD", "", "", true), item("XAUUSD")];
    const groups = new Map(items.map((i) => [i.name, groupOf(i)]));
    expect(groupsPresent(items, groups)).toEqual(["Market Watch", "Forex", "Metals", "Crypto"]);
    expect(groupsPresent([item("BTCUSD")], groups)).toEqual(["Crypto"]);
  });
});

describe("picker search", () => {
  const items = [
    item("XAUUSD", "Metals\\Spot", "Gold vs US Dollar", true),
    item("GOLD.fut", "Futures\\GOLD.fut", "Gold future"),
    item("XGOLDX", "Misc", "x"),
    item("EURUSD", "Forex\\Majors", "Euro vs US Dollar", true),
    item("EURUSD.m", "Forex\\Majors", "Euro vs US Dollar"),
    item("NZDJPY", "Gold Coast\\Pairs", "New Zealand Dollar vs Yen"),
  ];
  const groups = new Map(items.map((i) => [i.name, groupOf(i)]));
  const names = (q: string, f: Parameters<typeof searchCatalog>[2] = "All") => searchCatalog(items, q, f, groups).rows.map((r) => r.name);

  it("ranks names before descriptions before paths, Market Watch first within a score", () => {
    expect(names("gold")).toEqual(["GOLD.fut", "XGOLDX", "XAUUSD", "NZDJPY"]);
  });
  it("an exact name (letters and digits) ranks first", () => {
    expect(names("eurusd")).toEqual(["EURUSD", "EURUSD.m"]);
    expect(names("EURUSD.M")).toEqual(["EURUSD.m"]);
    expect(names("eur/usd")).toEqual(["EURUSD"]);
  });
  it("without text, visible entries first, then by name", () => {
    expect(names("")).toEqual(["EURUSD", "XAUUSD", "EURUSD.m", "GOLD.fut", "NZDJPY", "XGOLDX"]);
  });
  it("filters by group and by Market Watch", () => {
    expect(names("", "Market Watch")).toEqual(["EURUSD", "XAUUSD"]);
    expect(names("", "Forex")).toEqual(["EURUSD", "EURUSD.m"]);
  });
  it("tells whether the text names a shown entry exactly", () => {
    expect(searchCatalog(items, " EURUSD ", "All", groups).exactShown).toBe(true);
    expect(searchCatalog(items, "eurusd", "All", groups).exactShown).toBe(false);
  });
  it("shows at most 200 of a long catalogue", () => {
    const many = Array.from({ length: 500 }, (_, i) => item(`SYM${String(i).padStart(3, "0")}`));
    const r = searchCatalog(many, "", "All", new Map());
    expect(r.rows.length).toBe(200);
    expect(r.total).toBe(500);
  });
});

describe("market badge", () => {
  it.each([
    [{ tradeMode: "DISABLED", sessionOpen: false }, "DISABLED", "Trading disabled"],
    [{ tradeMode: "FULL", sessionOpen: false }, "CLOSED", "Market closed"],
    [{ tradeMode: "CLOSE_ONLY", sessionOpen: false }, "CLOSED", "Market closed"],
    [{ tradeMode: "CLOSE_ONLY", sessionOpen: true }, "CLOSE_ONLY", "Close only"],
    [{ tradeMode: "LONG_ONLY", sessionOpen: true }, "LONG_ONLY", "Buy only"],
    [{ tradeMode: "SHORT_ONLY", sessionOpen: true }, "SHORT_ONLY", "Sell only"],
  ] as const)("%o", (info, code, label) => expect(marketBadge(info)).toEqual({ code, label }));
  it("full trading and an unknown symbol show none", () => {
    expect(marketBadge({ tradeMode: "FULL", sessionOpen: true })).toBeNull();
    expect(marketBadge(undefined)).toBeNull();
  });
});

describe("catalogue collection", () => {
  it("collects batches of its own request and keeps the first of a repeated name", () => {
    const c = new CatalogCollector();
    c.start("symbols_2");
    expect(c.take({ requestId: "symbols_1", items: [item("OLD")], done: true })).toBeNull();
    expect(c.take({ requestId: "symbols_2", items: [item("A", "first")], done: false })).toBeNull();
    const done = c.take({ requestId: "symbols_2", items: [item("A", "second"), { name: "B" } as SymbolListItem], done: true });
    expect(done).toEqual([item("A", "first"), { name: "B", description: "", path: "", visible: false, tradeMode: undefined, sessionOpen: undefined }]);
    expect(c.pending).toBeNull();
  });
  it("a new request drops what an earlier one collected", () => {
    const c = new CatalogCollector();
    c.start("s1");
    c.take({ requestId: "s1", items: [item("A")], done: false });
    c.start("s2");
    expect(c.take({ requestId: "s2", items: [item("B")], done: true })?.map((i) => i.name)).toEqual(["B"]);
  });
});
