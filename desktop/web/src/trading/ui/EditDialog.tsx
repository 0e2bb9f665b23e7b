import { useState } from "react";
import type { PositionItem } from "../../contract/types";
import { closeFraction, groupMoneyAt, partialClose, planStopEdits, readPriceField, signedMoney, summarize, normalizeFraction } from "../manage";
import { modifyPosition } from "../commands";
import { liveContext, sendInTurn } from "./context";
import type { CloseRequest } from "./CloseDialog";
import { Dialog } from "../../kit/Dialog";

const CHIPS = [25, 50, 75];

/** Edits the stops of one position or a group, or closes part of it. */
export function EditDialog(props: { positions: PositionItem[]; onCancel(): void; onSaved(): void; onClosePart(req: CloseRequest): void }) {
  const list = props.positions;
  const first = list[0];
  const ctx = liveContext(first.symbol);
  const group = list.length > 1;
  const sum = summarize({ key: "", symbol: first.symbol, side: first.side, positions: list }, ctx.digits);
  const initial = (v: number | "mixed") => (v === "mixed" || !(v > 0) ? "" : v.toFixed(ctx.digits));
  const [sl, setSl] = useState(initial(sum.sl));
  const [tp, setTp] = useState(initial(sum.tp));
  const [part, setPart] = useState("");
  const [error, setError] = useState<string | null>(null);
  const mixed = group && (sum.sl === "mixed" || sum.tp === "mixed");

  const money = (text: string) => {
    const v = readPriceField(text);
    if (v === null || Number.isNaN(v) || !(v > 0)) return null;
    return <span className="vx-hint">{signedMoney(groupMoneyAt(list, v, ctx))}</span>;
  };

  const save = async () => {
    const plan = planStopEdits(list, sl, tp, ctx);
    if ("error" in plan) return setError(plan.error);
    const err = await sendInTurn(plan.edits.map((e) => ({ ticket: e.ticket, command: modifyPosition("edit_", e.ticket, e.sl, e.tp) })));
    if (err) return setError(err);
    props.onSaved();
  };

  let partHint: string | null = null;
  let closeReq: CloseRequest | { error: string } | null = null;
  if (part.trim() !== "") {
    const n = Number(part);
    if (group) {
      if (!(n >= 1 && n <= 100)) closeReq = { error: "Enter a percentage from 1 to 100." };
      else {
        const parts = closeFraction(list, n / 100, ctx);
        const lots = parts.reduce((a, p) => a + (p.volume || list.find((x) => x.ticket === p.ticket)!.volume), 0);
        const skipped = list.length - parts.length;
        partHint = `Closes ${Number(lots.toFixed(8))} of ${sum.volume} lots${skipped ? ` · ${skipped} too small to split` : ""}`;
        closeReq = parts.length
          ? { prefix: "part_", parts, group: true, subject: { kind: "groupPct", pct: n, count: list.length, symbol: first.symbol, side: first.side } }
          : { error: `None of these positions can close ${n}% (volume too small).` };
      }
    } else {
      const r = partialClose(first, n, ctx);
      if ("error" in r) closeReq = r;
      else {
        partHint = r.volume === 0 ? null : `Keeps ${Number((first.volume - r.volume).toFixed(8))} of ${first.volume} lots open`;
        closeReq = {
          prefix: "part_",
          parts: [{ ticket: first.ticket, volume: r.volume }],
          group: false,
          subject: r.volume === 0 ? { kind: "one", ticket: first.ticket } : { kind: "lots", ticket: first.ticket, lots: r.volume },
        };
      }
    }
  }

  const title = group ? `Edit ${list.length} ${first.symbol} ${first.side} positions` : `Edit #${first.ticket}`;
  return (
    <Dialog
      label={title}
      onDismiss={props.onCancel}
      width="min(460px, 94vw)"
      head={<h2>{title}</h2>}
      foot={
        <>
          <button type="button" className="vx-btn" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="vx-btn vx-btn-danger"
            disabled={!closeReq || "error" in closeReq}
            onClick={() => closeReq && !("error" in closeReq) && props.onClosePart(closeReq)}
          >
            Close part
          </button>
          <button type="button" className="vx-btn vx-btn-primary" onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <label className="vx-field">
        <span>Stop-loss</span>
        <input className="vx-input" aria-label="Stop-loss" placeholder={group && sum.sl === "mixed" ? "mixed" : "None"} value={sl} onChange={(e) => setSl(e.target.value)} />
        {money(sl)}
      </label>
      <label className="vx-field">
        <span>Take-profit</span>
        <input className="vx-input" aria-label="Take-profit" placeholder={group && sum.tp === "mixed" ? "mixed" : "None"} value={tp} onChange={(e) => setTp(e.target.value)} />
        {money(tp)}
      </label>
      <p className="vx-hint">
        {mixed ? "Leave a mixed field empty to keep each position’s own level. A price sets it on all." : group ? "Applies to every position in the group. Empty means none." : "Empty means none."}
      </p>
      <label className="vx-field">
        <span>{group ? "Percent of each position to close" : "Lots to close"}</span>
        <span className="vx-row">
          <input className="vx-input" aria-label={group ? "Percent of each position to close" : "Lots to close"} value={part} onChange={(e) => setPart(e.target.value)} />
          {group && <span>% of each</span>}
        </span>
      </label>
      <div className="vx-row">
        {CHIPS.map((c) => (
          <button
            key={c}
            type="button"
            className="vx-chip"
            onClick={() => setPart(group ? String(c) : String(normalizeFraction((first.volume * c) / 100, ctx.volumeStep, ctx.volumeMin) ?? (first.volume * c) / 100))}
          >
            {c}%
          </button>
        ))}
      </div>
      {partHint && <p className="vx-hint">{partHint}</p>}
      {closeReq && "error" in closeReq && <p className="vx-hint vx-neg">{closeReq.error}</p>}
      {error && (
        <p className="vx-message vx-message-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
