import { useState } from "react";
import { CLOSE_REASONS, closeSubject, type ClosePart } from "../manage";
import { Dialog } from "../../kit/Dialog";

export interface CloseRequest {
  prefix: string;
  parts: ClosePart[];
  group: boolean;
  subject: Parameters<typeof closeSubject>[0];
}

/** Asks before a close by hand: for the reason when the discipline rules want one, else for a plain yes. */
export function CloseDialog(props: { request: CloseRequest; askReason: boolean; onCancel(): void; onClose(reason?: string): void }) {
  const [reason, setReason] = useState("");
  const what = closeSubject(props.request.subject);
  const title = props.askReason ? `Why are you closing ${what}?` : `Close ${what}?`;
  return (
    <Dialog
      label={title}
      onDismiss={props.onCancel}
      width="min(460px, 94vw)"
      head={<h2>{title}</h2>}
      foot={
        <>
          <button type="button" className="vx-btn" onClick={props.onCancel}>
            Keep it open
          </button>
          <button
            type="button"
            className="vx-btn vx-btn-danger"
            disabled={props.askReason && reason.trim() === ""}
            onClick={() => props.onClose(props.askReason ? reason.trim().slice(0, 200) : undefined)}
          >
            Close {what}
          </button>
        </>
      }
    >
      {props.askReason ? (
        <>
          <p className="vx-hint">Your discipline rules ask for a reason before closing by hand. Your stop-loss and take-profit are still in place if you keep the trade.</p>
          <div className="vx-row">
            {CLOSE_REASONS.map((r) => (
              <button key={r} type="button" className="vx-chip" aria-pressed={reason === r} onClick={() => setReason(r)}>
                {r}
              </button>
            ))}
          </div>
          <label className="vx-field">
            <span>Reason</span>
            <input className="vx-input" aria-label="Reason" placeholder="In your own words" maxLength={200} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
        </>
      ) : (
        <p>Each position closes at the market price.</p>
      )}
    </Dialog>
  );
}
