import { useTerminal } from "../app/terminal";

export function LockBanner() {
  const risk = useTerminal((s) => s.account?.risk);
  if (!risk?.isLocked) return null;
  return (
    <div className="vx-lock-banner" role="alert" data-testid="lock-banner">
      <b>Trading locked by Risk Guard.</b>
      <span>{risk.lockReason || "A loss limit was breached."}</span>
      <span>{risk.permanentLock ? "Max drawdown locks do not reset at the new broker day." : "New orders unlock at 00:00 broker server time."}</span>
      <span>Closing positions, cancelling orders and tightening stops are still allowed.</span>
    </div>
  );
}
