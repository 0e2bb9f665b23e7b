// The cloud's buttons on the drawing bars: sharing drawings with followers
// (for a user with a mentor profile) and, in the main window, the drawings'
// cloud synchronisation.
import { useEffect, useState } from "react";
import { CloudAlert, CloudCheck, CloudOff, RefreshCw, Share2 } from "lucide-react";
import { terminal } from "../../store/window";
import { useDrawingBarExtras } from "../../drawings/ui/DrawingToolbar";
import { MAX_SHARED, useDrawings } from "../../drawings/store";
import type { Drawing } from "../../drawings/model";
import type { DrawingSyncStatus } from "../drawingSync";
import { syncDrawingsNow, useCloudSync, useMentorProfile } from "../start";
import "../cloud.css";

const sharedCount = (list: readonly Drawing[]) => list.filter((d) => d.shared).length;

function ShareDrawing({ d }: { d: Drawing }) {
  const mentor = useMentorProfile((s) => s.has);
  const total = useDrawings((s) => sharedCount(s.drawings));
  if (!mentor) return null;
  const full = !d.shared && total >= MAX_SHARED;
  const label = d.shared ? "Stop sharing with followers" : "Share with followers";
  const title = d.shared ? "Shared with your followers. Click to stop sharing it" : full ? `You share ${total} drawings, the most allowed. Stop sharing one first` : label;
  const toggle = () => useDrawings.getState().updateDrawing(d.id, d.shared ? { shared: false } : { shared: true, sharedOffsetSec: terminal.getState().brokerOffsetSec });
  return (
    <button type="button" className="vx-chip vx-share-btn" title={title} aria-label={label} aria-pressed={d.shared === true} disabled={full} onClick={toggle}>
      <Share2 size={13} /> Share
    </button>
  );
}

function ShareSymbol({ symbol }: { symbol: string }) {
  const mentor = useMentorProfile((s) => s.has);
  const mine = useDrawings((s) => s.drawings.filter((d) => d.symbol === symbol).length);
  const mineShared = useDrawings((s) => s.drawings.filter((d) => d.symbol === symbol && d.shared).length);
  // What the last click could not share, until the symbol's drawings change.
  const [refusal, setRefusal] = useState<{ at: string; text: string } | null>(null);
  if (!mentor) return null;
  const at = `${symbol}:${mine}:${mineShared}`;
  const all = mine > 0 && mineShared === mine;
  const title =
    refusal?.at === at
      ? refusal.text
      : mine === 0
        ? `No ${symbol} drawings to share`
        : all
          ? `All ${mine} ${symbol} drawings are shared with followers. Click to stop sharing them`
          : `Share all ${symbol} drawings with followers (${mineShared} of ${mine} shared)`;
  const click = () => {
    const ds = useDrawings.getState();
    const refused = ds.setSymbolDrawingsShared(symbol, !all, terminal.getState().brokerOffsetSec);
    if (!refused) return setRefusal(null);
    const after = useDrawings.getState().drawings.filter((d) => d.symbol === symbol);
    const done = sharedCount(after);
    setRefusal({ at: `${symbol}:${after.length}:${done}`, text: `${refused} drawings were not shared: you share the most drawings allowed (${done} of ${after.length} on ${symbol})` });
  };
  return (
    <button type="button" className="vx-icon-btn" title={title} aria-label={title} aria-pressed={all} disabled={mine === 0} onClick={click} data-testid="share-symbol-drawings">
      <Share2 size={15} />
    </button>
  );
}

function ago(ms: number): string {
  const min = Math.floor(ms / 60_000);
  if (min < 1) return "just now";
  if (min < 60) return `${min} min ago`;
  return `${Math.floor(min / 60)} h ago`;
}

/** The sync button's text for the drawings' synchronisation state. */
export function syncButtonText(s: DrawingSyncStatus | null, now: number): string {
  if (!s?.account) return "Drawings are saved on this device only. Sign in to Vantorix to keep them in your account and see them everywhere you sign in.";
  if (s.syncing) return "Saving drawings to your account…";
  if (s.error !== null) return `Drawings not saved to your account yet (${s.error}). Vantorix keeps retrying; click to retry now.`;
  if (s.pending > 0) return "Saving drawings to your account…";
  return `Drawings saved to ${s.account}${s.lastSyncedAt !== null ? ` (synced ${ago(now - s.lastSyncedAt)})` : ""}. Click to sync now.`;
}

function SyncDrawings() {
  const s = useCloudSync((v) => v.drawings);
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, [s]);
  const text = syncButtonText(s, now);
  const Icon = !s?.account ? CloudOff : s.syncing || (s.error === null && s.pending > 0) ? RefreshCw : s.error !== null ? CloudAlert : CloudCheck;
  return (
    <button type="button" className={`vx-icon-btn${s?.error ? " vx-sync-failed" : ""}`} title={text} aria-label="Sync drawings" onClick={() => syncDrawingsNow()} data-testid="drawings-sync">
      <Icon size={15} />
    </button>
  );
}

/** Puts the buttons on the drawing bars; returns their removal. */
export function registerDrawingBarButtons(main: boolean): () => void {
  type Bars = ReturnType<typeof useDrawingBarExtras.getState>;
  const toolbar: Bars["toolbar"] = [
    { key: "cloud-share", render: (symbol: string) => <ShareSymbol symbol={symbol} /> },
    ...(main ? [{ key: "cloud-sync", render: () => <SyncDrawings /> }] : []),
  ];
  const selected: Bars["selected"] = [{ key: "cloud-share", render: (d: Drawing) => <ShareDrawing d={d} /> }];
  useDrawingBarExtras.setState((x) => ({ toolbar: [...x.toolbar, ...toolbar], selected: [...x.selected, ...selected] }));
  return () =>
    useDrawingBarExtras.setState((x) => ({
      toolbar: x.toolbar.filter((t) => !toolbar.includes(t)),
      selected: x.selected.filter((t) => !selected.includes(t)),
    }));
}
