import { Fragment, useLayoutEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useTerminal } from "../../store/window";
import { readJson, writeJson } from "../../contract/storage";
import { plusMinusDollars, sideColor, netColor } from "../../contract/format";
import type { PositionItem } from "../../contract/types";
import {
  BOOK_R_MAX,
  bookRGroup,
  closeFraction,
  currentR,
  groupPositions,
  halfCloseBlock,
  oneR,
  summarize,
  toggleExpanded,
  type Group,
} from "../manage";
import { closePosition, modifyPosition } from "../commands";
import { liveContext, sendInTurn } from "./context";
import type { CloseRequest } from "./CloseDialog";
import { lazyComponent } from "../../kit/lazy";
import { useDismiss, useInsideWindow } from "../../kit/dismiss";
import "../trading.css";
import { useBacktestMode, useCurrentPositions } from "../source";

const CloseDialog = lazyComponent(() => import("./CloseDialog"), "CloseDialog");
const EditDialog = lazyComponent(() => import("./EditDialog"), "EditDialog");

export const EXPANDED_KEY = "tj.positions.expanded";
const R_PRESETS = [1, 1.5, 2, 3];

function readExpanded(): string[] {
  const v = readJson(EXPANDED_KEY);
  return Array.isArray(v) ? v.filter((k): k is string => typeof k === "string").slice(-200) : [];
}

const price = (v: number, digits: number) => (v > 0 ? v.toFixed(digits) : "-");

export function PositionsPanel() {
  const positions = useCurrentPositions();
  const bt = useBacktestMode();
  // Expanded groups are remembered per account: the live one and the backtest one.
  const source = bt ? "backtest" : "live";
  useTerminal((s) => s.symbolInfos);
  // The discipline rules' reason before a close by hand is asked on the live account only.
  const confirmReason = useTerminal((s) => s.disciplineRules?.rules.confirmManualClose === true) && !bt;
  const [expanded, setExpanded] = useState(readExpanded);
  const [error, setError] = useState<string | null>(null);
  const [closing, setClosing] = useState<CloseRequest | null>(null);
  const [editing, setEditing] = useState<PositionItem[] | null>(null);
  const [booking, setBooking] = useState<string | null>(null);
  const groups = groupPositions(positions);

  if (!positions.length) return <p className="vx-muted" style={{ padding: 12 }}>{bt ? "No open backtest positions." : "No open positions."}</p>;

  const toggle = (g: Group) => {
    const next = toggleExpanded(expanded, `${source}:${g.key}`);
    setExpanded(next);
    writeJson(EXPANDED_KEY, next);
  };

  const run = async (p: Promise<string | null>) => {
    const err = await p;
    setError(err);
  };

  const breakEven = (list: PositionItem[]) =>
    run(sendInTurn(list.filter((p) => p.sl !== p.openPrice).map((p) => ({ ticket: p.ticket, command: modifyPosition("be_", p.ticket, p.openPrice, p.tp) }))));

  /** A close by hand: straight away, unless a reason is asked for or several positions close at once. */
  const requestClose = (req: CloseRequest) => {
    if (confirmReason || req.parts.length > 1 || req.group) setClosing(req);
    else void run(sendInTurn(req.parts.map((x) => ({ ticket: x.ticket, command: closePosition(req.prefix, x.ticket, x.volume) }))));
  };

  const half = (list: PositionItem[], g: Group) => {
    const ctx = liveContext(g.symbol);
    const parts = closeFraction(list, 0.5, ctx);
    requestClose({
      prefix: "half_",
      parts,
      group: list.length > 1,
      subject: list.length > 1 ? { kind: "groupHalf", count: list.length, symbol: g.symbol, side: g.side } : { kind: "half", ticket: list[0].ticket },
    });
  };

  const closeAll = (list: PositionItem[], g: Group) =>
    requestClose({
      prefix: "cls_",
      parts: list.map((p) => ({ ticket: p.ticket, volume: 0 })),
      group: list.length > 1,
      subject: list.length > 1 ? { kind: "group", count: list.length, symbol: g.symbol, side: g.side } : { kind: "one", ticket: list[0].ticket },
    });

  const actions = (list: PositionItem[], g: Group, rowKey: string) => {
    const ctx = liveContext(g.symbol);
    const many = list.length > 1;
    const halfBlock = halfCloseBlock(list, ctx);
    return (
      <div className="vx-actions" style={{ position: "relative" }}>
        <button
          type="button"
          className="vx-btn"
          title={many ? "Edit SL/TP or close part of every position in the group" : "Edit SL/TP or close part"}
          onClick={() => setEditing(list)}
        >
          Edit
        </button>
        <button type="button" className="vx-btn" title={many ? "Break-even: move each SL to its own entry" : "Break-even (move SL to entry)"} onClick={() => void breakEven(list)}>
          BE
        </button>
        <button
          type="button"
          className="vx-btn"
          title="Book R:R (move SL to lock in 1:1, 1:2 …)"
          aria-haspopup="dialog"
          aria-expanded={booking === rowKey}
          onClick={() => setBooking(booking === rowKey ? null : rowKey)}
        >
          R:R
        </button>
        <button type="button" className="vx-btn" disabled={halfBlock !== null} title={halfBlock ?? (many ? "Close 50% of each position" : "Close 50%")} onClick={() => half(list, g)}>
          50%
        </button>
        <button type="button" className="vx-btn vx-btn-danger" title={many ? `Close all ${list.length}` : undefined} onClick={() => closeAll(list, g)}>
          {many ? "Close all" : "Close"}
        </button>
        {booking === rowKey && <BookR list={list} g={g} onDone={(err) => (setError(err), err === null && setBooking(null))} onDismiss={() => setBooking(null)} />}
      </div>
    );
  };

  const row = (p: PositionItem, g: Group, member: boolean) => {
    const d = liveContext(p.symbol).digits;
    return (
      <tr key={p.ticket} className={member ? "vx-member" : undefined} data-testid={`position-${p.ticket}`}>
        <td>{member ? `  #${p.ticket}` : `#${p.ticket}`}</td>
        <td>{p.symbol}</td>
        <td style={{ color: sideColor(p.side) }}>{p.side}</td>
        <td>{p.volume.toFixed(2)}</td>
        <td>{p.openPrice.toFixed(d)}</td>
        <td>{price(p.sl, d)}</td>
        <td>{price(p.tp, d)}</td>
        <td>{plusMinusDollars(p.swap)}</td>
        <td style={{ color: netColor(p.profit) }}>{plusMinusDollars(p.profit)}</td>
        <td>{actions([p], g, `p:${p.ticket}`)}</td>
      </tr>
    );
  };

  return (
    <div className="vx-panel-body">
      {error && (
        <p className="vx-message vx-message-error" role="alert" data-testid="positions-error">
          {error}
        </p>
      )}
      <table className="vx-table">
        <thead>
          <tr>
            {["Ticket", "Symbol", "Side", "Volume", "Open", "SL", "TP", "Swap", "Profit", "Actions"].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {groups.map((g) => {
            if (g.positions.length === 1) return row(g.positions[0], g, false);
            const d = liveContext(g.symbol).digits;
            const sum = summarize(g, d);
            const open = expanded.includes(`${source}:${g.key}`);
            const n = g.positions.length;
            return (
              <Fragment key={g.key}>
                <tr className="vx-group" data-testid={`group-${g.key}`}>
                  <td>
                    <button
                      type="button"
                      className="vx-icon-btn"
                      aria-expanded={open}
                      aria-label={`${open ? "Hide" : "Show"} the ${n} ${g.symbol} ${g.side} positions`}
                      onClick={() => toggle(g)}
                    >
                      {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                    </button>
                    {n} positions
                  </td>
                  <td>{g.symbol}</td>
                  <td style={{ color: sideColor(g.side) }}>{g.side}</td>
                  <td>{sum.volume.toFixed(2)}</td>
                  <td title="Average entry, weighted by volume">{sum.avgEntry.toFixed(d)}</td>
                  <td>{sum.sl === "mixed" ? "mixed" : price(sum.sl, d)}</td>
                  <td>{sum.tp === "mixed" ? "mixed" : price(sum.tp, d)}</td>
                  <td>{plusMinusDollars(sum.swap)}</td>
                  <td style={{ color: netColor(sum.profit) }}>{plusMinusDollars(sum.profit)}</td>
                  <td>{actions(g.positions, g, `g:${g.key}`)}</td>
                </tr>
                {open && g.positions.map((p) => row(p, g, true))}
              </Fragment>
            );
          })}
        </tbody>
      </table>
      {closing && (
        <CloseDialog
          request={closing}
          askReason={confirmReason}
          onCancel={() => setClosing(null)}
          onClose={(reason) => {
            const req = closing;
            setClosing(null);
            void run(sendInTurn(req.parts.map((x) => ({ ticket: x.ticket, command: closePosition(req.prefix, x.ticket, x.volume, reason) }))));
          }}
        />
      )}
      {editing && (
        <EditDialog
          positions={editing}
          onCancel={() => setEditing(null)}
          onSaved={() => setEditing(null)}
          onClosePart={(req) => {
            setEditing(null);
            requestClose(req);
          }}
        />
      )}
    </div>
  );
}

/** The R:R popover: presets, a custom multiple, and what 1R is. */
function BookR({ list, g, onDone, onDismiss }: { list: PositionItem[]; g: Group; onDone(err: string | null): void; onDismiss(): void }) {
  const ctx = liveContext(g.symbol);
  const box = useRef<HTMLDivElement>(null);
  // It opens at the left of its row's buttons, so that no row's buttons are hidden; the R:R button opens and closes it.
  const row = useRef<HTMLElement | null>(null);
  const toggle = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    row.current = box.current?.parentElement ?? null;
    toggle.current = row.current?.querySelector<HTMLElement>('button[aria-haspopup="dialog"]') ?? null;
  }, []);
  useDismiss(box, onDismiss, [toggle]);
  useInsideWindow(box, row, "left");
  const [custom, setCustom] = useState("");
  const book = (k: number) => {
    const r = bookRGroup(list, k, ctx);
    if ("error" in r) return onDone(r.error);
    void sendInTurn(r.edits.map((e) => ({ ticket: e.ticket, command: modifyPosition("rr_", e.ticket, e.sl, e.tp) }))).then(onDone);
  };
  const k = Number(custom);
  const preview = custom !== "" ? bookRGroup(list, k, ctx) : null;
  const one = list.length === 1 ? list[0] : null;
  const r1 = one ? oneR(one, ctx) : 0;
  const now = one ? currentR(one, ctx) : null;
  return (
    <div className="vx-popover" ref={box} role="dialog" aria-label="Book R:R" style={{ width: "max-content" }}>
      <div className="vx-row">
        {R_PRESETS.map((k) => {
          const r = bookRGroup(list, k, ctx);
          const target = "error" in r ? null : r.edits.every((e) => e.sl === r.edits[0].sl) ? r.edits[0].sl.toFixed(ctx.digits) : `${r.edits.length} SLs`;
          return (
            <button key={k} type="button" className="vx-btn" title={"error" in r ? r.error : `Move SL to ${target}`} onClick={() => book(k)}>
              1:{k}
              {target ? ` ${target}` : ""}
            </button>
          );
        })}
      </div>
      <div className="vx-row">
        <span>1:</span>
        <input className="vx-input" style={{ width: 60 }} aria-label="Custom R" inputMode="decimal" min={0.1} max={BOOK_R_MAX} value={custom} onChange={(e) => setCustom(e.target.value)} />
        <button type="button" className="vx-btn" disabled={!preview || "error" in preview} onClick={() => book(k)}>
          Set SL
        </button>
        {preview && "edits" in preview && preview.edits.length === 1 && <span>SL → {preview.edits[0].sl.toFixed(ctx.digits)}</span>}
      </div>
      {one ? (
        r1 > 0 && (
          <span>
            1R = {r1.toFixed(ctx.digits)} ({Math.round(r1 / ctx.point)} pts) from SL {ctx.initialSl(one).toFixed(ctx.digits)}
            {now !== null && (
              <span style={{ color: now >= 0 ? "#4ade80" : "#f87171" }}>
                {" "}
                · now {now >= 0 ? "+" : ""}
                {now.toFixed(2)}R
              </span>
            )}
          </span>
        )
      ) : (
        <span>Each position's SL moves to its own level, from its own entry and first SL.</span>
      )}
    </div>
  );
}

