import { useEffect, useMemo, useRef, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { GROUPS, MARKET_WATCH, MAX_SHOWN, groupOf, groupsPresent, marketBadge, searchCatalog, type Group, type GroupFilter } from "../../contract/symbols";
import type { SymbolListItem } from "../../contract/types";
import { useDismiss } from "../../kit/dismiss";

const CATALOG_MAX_AGE_MS = 60_000;

type Row = { kind: "symbol"; item: SymbolListItem } | { kind: "exact"; name: string };

export function SymbolPicker({ onClose }: { onClose(): void }) {
  const catalog = useTerminal((s) => s.symbolCatalog);
  const loading = useTerminal((s) => s.symbolCatalogLoading);
  const error = useTerminal((s) => s.symbolCatalogError);
  const recent = useTerminal((s) => s.recentSymbols);
  const current = useTerminal((s) => s.activeSymbol);
  const infos = useTerminal((s) => s.symbolInfos);
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<GroupFilter>("All");
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    input.current?.focus();
    const s = terminal.getState();
    const stale = s.symbolCatalogAt === null || Date.now() - s.symbolCatalogAt > CATALOG_MAX_AGE_MS;
    if ((s.symbolCatalog.length === 0 || stale) && !s.symbolCatalogLoading) s.requestSymbolCatalog();
  }, []);
  useDismiss(root, onClose);

  const groups = useMemo(() => new Map<string, Group>(catalog.map((i) => [i.name, groupOf(i)])), [catalog]);
  const present = useMemo(() => groupsPresent(catalog, groups), [catalog, groups]);
  const result = useMemo(() => searchCatalog(catalog, query, filter, groups), [catalog, query, filter, groups]);

  const { rows, recentCount } = useMemo(() => {
    const out: Row[] = [];
    if (!query.trim() && filter === "All") {
      const byName = new Map(catalog.map((i) => [i.name, i]));
      const recents = catalog.length ? recent.filter((r) => byName.has(r)) : recent;
      for (const r of recents) out.push({ kind: "symbol", item: byName.get(r) ?? { name: r, description: "", path: "", visible: false } });
    }
    const recentCount = out.length;
    const seen = new Set(out.map((r) => (r.kind === "symbol" ? r.item.name : "")));
    for (const item of result.rows) if (!seen.has(item.name)) out.push({ kind: "symbol", item });
    if (result.text && !result.exactShown) out.push({ kind: "exact", name: result.text });
    return { rows: out, recentCount };
  }, [catalog, recent, result, query, filter]);

  useEffect(() => setHighlight(0), [query, filter]);
  useEffect(() => {
    root.current?.querySelector('[role="option"][aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [highlight]);

  const open = (name: string) => {
    onClose();
    if (name !== current) terminal.getState().setSymbol(name);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => Math.min(rows.length - 1, h + 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(0, h - 1));
    } else if (e.key === "Enter") {
      const r = rows[highlight];
      if (r) open(r.kind === "symbol" ? r.item.name : r.name);
    }
  };

  let status: string;
  if (loading) status = "Loading instruments from MT5…";
  else if (error) status = `${error} Meanwhile, type a symbol name to open it.`;
  else if (catalog.length === 0)
    status = mt5Connected ? "No instruments received from MT5. Type a symbol name to open it." : "Connect MT5 to browse instruments. Type a symbol name to open it.";
  else status = `${result.total > MAX_SHOWN ? "200+" : result.rows.length} of ${catalog.length} instruments`;

  return (
    <div className="vx-popover" ref={root} data-testid="symbol-picker">
      <div style={{ padding: 8 }}>
        <input
          ref={input}
          className="vx-input"
          style={{ width: "100%" }}
          placeholder="Search symbol, name or group (e.g. EURUSD, gold, NAS100)"
          aria-label="Search symbol, name or group (e.g. EURUSD, gold, NAS100)"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKey}
        />
      </div>
      {present.length > 1 && (
        <div className="vx-group-buttons" role="group" aria-label="Instrument groups">
          {(["All", ...present] as GroupFilter[]).map((g) => (
            <button key={g} type="button" className="vx-btn" aria-pressed={filter === g} onClick={() => setFilter(g)}>
              {g}
            </button>
          ))}
        </div>
      )}
      <div className="vx-picker-list" role="listbox" aria-label="Instruments">
        {recentCount > 0 && <div className="vx-hint" style={{ padding: "4px 10px" }}>Recent symbols</div>}
        {rows.map((r, i) =>
          r.kind === "symbol" ? (
            <div
              key={`${i < recentCount ? "r" : "s"}:${r.item.name}`}
              role="option"
              aria-selected={i === highlight}
              className="vx-picker-row"
              onMouseEnter={() => setHighlight(i)}
              onClick={() => open(r.item.name)}
            >
              <b>{r.item.name}</b>
              {r.item.visible && (
                <span className="vx-chip" title="In Market Watch">
                  MW
                </span>
              )}
              <span className="vx-desc">{r.item.description}</span>
              {(() => {
                const b = marketBadge(infos[r.item.name] ?? (r.item.tradeMode ? { tradeMode: r.item.tradeMode, sessionOpen: r.item.sessionOpen ?? true } : undefined));
                return b ? (
                  <span className="vx-chip" title={b.label}>
                    {b.code}
                  </span>
                ) : null;
              })()}
              <span className="vx-chip">{groups.get(r.item.name) ?? GROUPS[GROUPS.length - 1]}</span>
            </div>
          ) : (
            <div
              key="exact"
              role="option"
              aria-selected={i === highlight}
              className="vx-picker-row"
              title="Use this exact symbol name"
              onMouseEnter={() => setHighlight(i)}
              onClick={() => open(r.name)}
            >
              Open “{r.name}”
            </div>
          ),
        )}
      </div>
      <div className="vx-hint" style={{ padding: "6px 10px", borderTop: "1px solid var(--vx-border)" }} role="status" data-testid="picker-status">
        {status}
      </div>
    </div>
  );
}

export { MARKET_WATCH };
