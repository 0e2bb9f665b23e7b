import { useTerminal } from "../store/window";
import { sentence } from "../contract/format";

export function LockBanner() {
  const risk = useTerminal((s) => s.account?.risk);
  if (!risk?.isLocked) return null;
  return (
    <div className="vx-lock-banner" role="alert" data-testid="lock-banner">
      {/* the Risk Guard's reason ("…breached: $12.69 / $10.00") carries no full stop; the spaces keep the parts apart when read as text */}
      <b>Trading locked by Risk Guard.</b>{" "}
      <span>{sentence(risk.lockReason || "A loss limit was breached.")}</span>{" "}
      <span>{risk.permanentLock ? "Max drawdown locks do not reset at the new broker day." : "New orders unlock at 00:00 broker server time."}</span>{" "}
      <span>Closing positions, cancelling orders and tightening stops are still allowed.</span>
    </div>
  );
}
