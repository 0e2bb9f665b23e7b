import type { SymbolInfo, SymbolListItem } from "./types";

export const GROUPS = ["Forex", "Metals", "Indices", "Crypto", "Energies", "Commodities", "Stocks", "Other"] as const;
export type Group = (typeof GROUPS)[number];
export const MARKET_WATCH = "Market Watch";
export type GroupFilter = Group | typeof MARKET_WATCH | "All";

const PATH_RULES: [Group, RegExp][] = [
  ["Crypto", /crypto|coin|digital/],
  ["Metals", /metal|gold|silver|bullion|precious/],
  ["Energies", /energ|\boil\b|crude|\bgas\b/],
  ["Commodities", /commodit|agri|soft|grain/],
  ["Indices", /indic|index|indexes|\bcash\b/],
  ["Stocks", /stock|share|equit|nasdaq|nyse|\bus\b.*stock|\betfs?\b/],
  ["Forex", /forex|\bfx\b|currenc|major|minor|exotic|cross/],
];

const NAME_PREFIXES: [Group, string[]][] = [
  ["Metals", ["XAU", "XAG", "XPT", "XPD", "GOLD", "SILVER", "PLATINUM", "PALLADIUM", "COPPER", "XCU"]],
  [
    "Crypto",
    ("BTC ETH LTC XRP BCH ADA DOT SOL DOGE BNB LINK XLM UNI AVAX MATIC POL TRX SHIB TON ATOM ETC XMR XTZ EOS FIL AAVE " +
      "ALGO NEAR APT ARB OP SUI PEPE BAT COMP DASH ZEC MANA SAND AXS CRV SNX YFI 1INCH BTG USDT USDC").split(" "),
  ],
  ["Energies", "USOIL UKOIL WTI BRENT XTI XBR XNG NGAS NATGAS CL GASOIL HEATOIL OIL".split(" ")],
  [
    "Indices",
    ("US30 US500 USTEC US100 NAS100 NDX SPX SP500 US2000 DJ30 DE30 DE40 GER30 GER40 UK100 FTSE FR40 FRA40 JP225 JPN225 " +
      "NIKKEI HK50 HSI AUS200 ASX200 STOXX50 EU50 ESTX50 ES35 SPA35 IT40 CN50 CHINA50 IN50 NIFTY SG30 NL25 CH20 SWI20 USDX DXY VIX").split(" "),
  ],
  ["Commodities", "COCOA COFFEE CORN COTTON SOYBEAN SUGAR WHEAT OJ CATTLE HOGS".split(" ")],
];

const CURRENCIES = new Set(
  ("USD EUR GBP JPY CHF AUD NZD CAD SEK NOK DKK PLN HUF CZK TRY ZAR MXN SGD HKD CNH CNY RUB INR THB ILS KRW BRL CLP " +
    "IDR MYR PHP TWD AED SAR KWD QAR BHD KES NGN ARS COP PEN VND PKR BDT").split(" "),
);

const COMPANY = /(^|[^a-z0-9])(inc|corp|corporation|ltd|limited|plc|holdings?|group|company|ag|se|adr)(?![a-z0-9])|(^|[^a-z0-9])(co\.|n\.v\.|s\.a\.)/i;

/** A name without a broker's lower-case tail ("EURUSD.m" → "EURUSD"), upper case, letters and digits only. */
export function reducedName(name: string): string {
  const cut = name.replace(/[^A-Za-z0-9]*[a-z][a-z0-9]*$/, "");
  const base = /[A-Za-z0-9]/.test(cut) ? cut : name;
  return base.toUpperCase().replace(/[^A-Z0-9]/g, "");
}

export function groupOf(item: Pick<SymbolListItem, "name" | "description" | "path">): Group {
  const folders = (item.path ?? "").split(/[\\/]/);
  folders.pop();
  const folder = folders.join(" ").toLowerCase();
  if (folder) for (const [g, re] of PATH_RULES) if (re.test(folder)) return g;
  const reduced = reducedName(item.name);
  for (const [g, prefixes] of NAME_PREFIXES) if (prefixes.some((p) => reduced.startsWith(p))) return g;
  if (/^[A-Z]{6}$/.test(reduced) && CURRENCIES.has(reduced.slice(0, 3)) && CURRENCIES.has(reduced.slice(3))) return "Forex";
  if (COMPANY.test(item.description ?? "")) return "Stocks";
  return "Other";
}

/** The group buttons: Market Watch when something is visible, then the groups that occur. */
export function groupsPresent(items: SymbolListItem[], groups: Map<string, Group>): (Group | typeof MARKET_WATCH)[] {
  const out: (Group | typeof MARKET_WATCH)[] = [];
  if (items.some((i) => i.visible)) out.push(MARKET_WATCH);
  const seen = new Set(items.map((i) => groups.get(i.name)));
  for (const g of GROUPS) if (seen.has(g)) out.push(g);
  return out;
}

export const MAX_SHOWN = 200;

export interface Ranked {
  item: SymbolListItem;
  rank: number;
}

function score(item: SymbolListItem, text: string): number | null {
  const name = item.name.toUpperCase();
  const alnum = (s: string) => s.replace(/[^A-Z0-9]/g, "");
  if (name === text || (alnum(name) !== "" && alnum(name) === alnum(text))) return 0;
  if (name.startsWith(text)) return 1;
  if (name.includes(text)) return 2;
  if ((item.description ?? "").toUpperCase().includes(text)) return 3;
  if ((item.path ?? "").toUpperCase().includes(text)) return 4;
  return null;
}

/** The picker's rows: filtered by group, ranked by the search text, at most 200, plus the full count. */
export function searchCatalog(
  items: SymbolListItem[],
  query: string,
  filter: GroupFilter,
  groups: Map<string, Group>,
): { rows: SymbolListItem[]; total: number; exactShown: boolean; text: string } {
  const text = query.trim().toUpperCase();
  const ranked: Ranked[] = [];
  for (const item of items) {
    if (filter === MARKET_WATCH && !item.visible) continue;
    if (filter !== "All" && filter !== MARKET_WATCH && groups.get(item.name) !== filter) continue;
    if (!text) {
      ranked.push({ item, rank: item.visible ? 0 : 1 });
      continue;
    }
    const s = score(item, text);
    if (s === null) continue;
    ranked.push({ item, rank: s * 2 + (item.visible ? 0 : 1) });
  }
  ranked.sort((a, b) => a.rank - b.rank || (a.item.name < b.item.name ? -1 : a.item.name > b.item.name ? 1 : 0));
  const rows = ranked.slice(0, MAX_SHOWN).map((r) => r.item);
  const exactShown = rows.some((r) => r.name === query.trim());
  return { rows, total: ranked.length, exactShown, text: query.trim() };
}

export interface MarketBadge {
  code: "DISABLED" | "CLOSED" | "CLOSE_ONLY" | "LONG_ONLY" | "SHORT_ONLY";
  label: string;
}

export function marketBadge(info: Pick<SymbolInfo, "tradeMode" | "sessionOpen"> | undefined): MarketBadge | null {
  if (!info) return null;
  if (info.tradeMode === "DISABLED") return { code: "DISABLED", label: "Trading disabled" };
  if (info.sessionOpen === false) return { code: "CLOSED", label: "Market closed" };
  switch (info.tradeMode) {
    case "CLOSE_ONLY":
      return { code: "CLOSE_ONLY", label: "Close only" };
    case "LONG_ONLY":
      return { code: "LONG_ONLY", label: "Buy only" };
    case "SHORT_ONLY":
      return { code: "SHORT_ONLY", label: "Sell only" };
    default:
      return null;
  }
}

/**
 * Collects a catalogue that may arrive in several SYMBOLS messages. Messages
 * of another request are dropped; a repeated name keeps its first entry.
 */
export class CatalogCollector {
  private pendingId: string | null = null;
  private items: SymbolListItem[] = [];
  private names = new Set<string>();

  start(id: string) {
    this.pendingId = id;
    this.items = [];
    this.names.clear();
  }

  cancel() {
    this.pendingId = null;
    this.items = [];
    this.names.clear();
  }

  get pending(): string | null {
    return this.pendingId;
  }

  /** Returns the finished catalogue when this message ends the request. */
  take(msg: { requestId: string; items: SymbolListItem[]; done: boolean }): SymbolListItem[] | null {
    if (this.pendingId === null || msg.requestId !== this.pendingId) return null;
    for (const raw of Array.isArray(msg.items) ? msg.items : []) {
      if (!raw || typeof raw.name !== "string" || this.names.has(raw.name)) continue;
      this.names.add(raw.name);
      this.items.push({
        name: raw.name,
        description: typeof raw.description === "string" ? raw.description : "",
        path: typeof raw.path === "string" ? raw.path : "",
        visible: raw.visible === true,
        tradeMode: raw.tradeMode,
        sessionOpen: raw.sessionOpen,
      });
    }
    if (!msg.done) return null;
    const out = this.items;
    this.cancel();
    return out;
  }
}
