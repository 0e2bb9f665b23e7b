import { useEffect, useState } from "react";
import { startFollowing } from "../store/links";
import { windowName } from "../contract/roles";
import type { ActiveChart } from "../contract/crosswindow";
import { setWindowTitle } from "../shell";
import { LockBanner } from "./LockBanner";
import { OrderTicket } from "../trading/ui/OrderTicket";

/** The order-ticket window: follows the chart window focused last. */
export function TicketWindow() {
  const [chart, setChart] = useState<ActiveChart | null>(null);
  useEffect(() => startFollowing(setChart), []);
  useEffect(() => {
    void setWindowTitle(chart ? `Vantorix — Order Ticket · ${chart.symbol}` : "Vantorix — Order Ticket");
  }, [chart?.symbol]);
  return (
    <div className="vx-app" data-role="ticket">
      <LockBanner />
      <div className="vx-follow" data-testid="follow-header">
        {chart ? (
          <>
            Trading <b>{chart.symbol}</b> · {chart.timeframe} from {windowName(chart.windowId)}
          </>
        ) : (
          "Click a chart window to trade its instrument"
        )}
      </div>
      {/* The ticket scrolls on its own under the banner and header; its acknowledgement stays at the foot in view. */}
      <div className="vx-ticket-scroll">{chart && <OrderTicket />}</div>
    </div>
  );
}
