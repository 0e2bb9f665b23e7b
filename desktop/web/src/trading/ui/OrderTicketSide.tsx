import { useState } from "react";
import { ExternalLink, PanelRightClose, PanelRightOpen } from "lucide-react";
import { openPanelWindow, errorText } from "../../shell/windows";
import { readText, writeText } from "../../contract/storage";
import { OrderTicket } from "./OrderTicket";

export const TICKET_PANEL_KEY = "vantorix:ticket-panel";

/** The ticket beside the chart, foldable to a rail. */
export function OrderTicketSide() {
  const [open, setOpen] = useState(() => readText(TICKET_PANEL_KEY) !== "collapsed");
  const [error, setError] = useState<string | null>(null);
  const fold = (next: boolean) => {
    setOpen(next);
    writeText(TICKET_PANEL_KEY, next ? "open" : "collapsed");
  };
  if (!open)
    return (
      <aside className="vx-side-rail" aria-label="Order ticket">
        <button type="button" className="vx-icon-btn" aria-label="Show order ticket" title="Show order ticket" onClick={() => fold(true)}>
          <PanelRightOpen size={14} />
        </button>
        <span className="vx-rail-text">Order ticket</span>
      </aside>
    );
  return (
    <aside className="vx-side" aria-label="Order ticket" data-testid="ticket-side">
      <div className="vx-side-head">
        <b>Order ticket</b>
        {error && (
          <span className="vx-message vx-message-error" role="alert">
            {error}
          </span>
        )}
        <div className="vx-grow" />
        <button
          type="button"
          className="vx-icon-btn"
          title="Open the order ticket in its own window (it trades the chart you focused last)"
          aria-label="Open the order ticket in its own window (it trades the chart you focused last)"
          onClick={() =>
            openPanelWindow("TICKET").then(
              () => {
                setError(null);
                fold(false);
              },
              (err) => setError(errorText(err)),
            )
          }
        >
          <ExternalLink size={14} />
        </button>
        <button type="button" className="vx-icon-btn" aria-label="Hide order ticket" title="Hide order ticket" onClick={() => fold(false)}>
          <PanelRightClose size={14} />
        </button>
      </div>
      <OrderTicket />
    </aside>
  );
}
