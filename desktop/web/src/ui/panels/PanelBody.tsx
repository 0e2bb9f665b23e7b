import type { PanelKey } from "../../contract/roles";
import { HistoryPanel } from "./HistoryPanel";
import { RiskRulesPanel } from "./RiskRulesPanel";
import { DisciplinePanel } from "./DisciplinePanel";
import { PositionsPanel } from "../../trading/ui/PositionsPanel";
import { OrdersPanel } from "../../trading/ui/OrdersPanel";
import { AlertsPanel } from "../../alerts/ui/AlertsPanel";

export function PanelBody({ panel }: { panel: PanelKey }) {
  switch (panel) {
    case "POSITIONS":
      return <PositionsPanel />;
    case "PENDING":
      return <OrdersPanel />;
    case "ALERTS":
      return <AlertsPanel />;
    case "HISTORY":
      return <HistoryPanel />;
    case "RISK_RULES":
      return <RiskRulesPanel />;
    case "DISCIPLINE":
      return <DisciplinePanel />;
    default:
      return <p className="vx-muted" style={{ padding: 12 }}>This panel is not available in this version.</p>;
  }
}
