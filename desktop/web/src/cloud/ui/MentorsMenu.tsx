import { useRef, useState } from "react";
import { Popover } from "../../kit/Popover";
import { Users } from "lucide-react";
import { useTerminal } from "../../store/window";
import { mentorDrawingsFor } from "../mentor";
import { toggleVisible, useMentorFeed } from "../mentorFeed";

/** The chart's "Mentors" menu: which followed mentors' drawings are on this chart. */
export function MentorsMenu() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const following = useMentorFeed((s) => s.following);
  const feeds = useMentorFeed((s) => s.feeds);
  const visible = useMentorFeed((s) => s.visible);
  const error = useMentorFeed((s) => s.error);
  if (!signedIn) return null;
  const counts = new Map<string, number>();
  const all = new Set(following.map((m) => m.mentorId));
  for (const d of mentorDrawingsFor({ symbol, timeframe }, following.filter((m) => m.status === "approved"), all, feeds)) counts.set(d.mentorId, (counts.get(d.mentorId) ?? 0) + 1);
  return (
    <div className="vx-cloud-anchor">
      <button ref={anchor} type="button" className="vx-btn" title="Mentors you follow: show their analysis on this chart" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Users size={12} /> Mentors
      </button>
      {open && (
        <Popover anchor={anchor} onDismiss={() => setOpen(false)} className="vx-popover vx-cloud-panel" role="menu" aria-label="Mentors" data-testid="mentors-menu">
          {following.length === 0 && <p className="vx-muted">Follow a mentor by their handle to see their analysis live on your charts. It’s free.</p>}
          {following.map((m) => {
            const f = feeds.get(m.mentorId);
            const n = counts.get(m.mentorId) ?? 0;
            const state =
              m.status === "pending" ? "Waiting for approval" : f && !f.sharing ? "Not sharing right now" : n === 0 ? `Nothing on ${symbol}` : `${n} ${n === 1 ? "drawing" : "drawings"} on ${symbol}`;
            const shown = visible.includes(m.mentorId);
            return (
              <div key={m.mentorId} className="vx-cloud-row" data-testid="mentor-menu-row">
                <b>@{m.handle}</b>
                <span className="vx-muted">{state}</span>
                <span className="vx-grow" />
                {m.status === "approved" && (
                  <button type="button" className="vx-btn" aria-label={`${shown ? "Hide" : "Show"} @${m.handle} on charts`} onClick={() => toggleVisible(m.mentorId)}>
                    {shown ? "Hide on charts" : "Show on charts"}
                  </button>
                )}
              </div>
            );
          })}
          {error && <p className="vx-message vx-message-error">Can’t update mentor drawings: {error}</p>}
          <p className="vx-muted">Manage the mentors you follow in the Community tab.</p>
        </Popover>
      )}
    </div>
  );
}
