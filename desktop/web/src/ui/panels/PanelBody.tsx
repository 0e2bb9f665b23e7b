import type { PanelKey } from "../../contract/roles";
import { HistoryPanel } from "./HistoryPanel";
import { RiskRulesPanel } from "./RiskRulesPanel";
import { DisciplinePanel } from "./DisciplinePanel";
import { PositionsPanel } from "../../trading/ui/PositionsPanel";
import { OrdersPanel } from "../../trading/ui/OrdersPanel";
import { AlertsPanel } from "../../alerts/ui/AlertsPanel";
import { AnalyticsPanel } from "../../analytics/ui/AnalyticsPanel";
import { useBacktest } from "../../app/backtest";
import { SessionDisciplineForm, SessionRiskRulesForm } from "../../backtest/ui/SessionRulesForms";
import { CalendarPanel } from "../../cloud/ui/CalendarPanel";
import { JournalPanel } from "../../cloud/ui/JournalPanel";
import { CommunityPanel } from "../../cloud/ui/CommunityPanel";

export function PanelBody({ panel }: { panel: PanelKey }) {
  // In backtest mode the rules tabs edit the backtest session's own rules.
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  if (backtestOn && panel === "RISK_RULES") return <SessionRiskRulesForm />;
  if (backtestOn && panel === "DISCIPLINE") return <SessionDisciplineForm />;
  switch (panel) {
    case "POSITIONS":
      return <PositionsPanel />;
    case "PENDING":
      return <OrdersPanel />;
    case "ALERTS":
      return <AlertsPanel />;
    case "HISTORY":
      return <HistoryPanel />;
    case "ANALYTICS":
      return <AnalyticsPanel />;
    case "RISK_RULES":
      return <RiskRulesPanel />;
    case "DISCIPLINE":
      return <DisciplinePanel />;
    case "CALENDAR":
      return <CalendarPanel />;
    case "JOURNAL":
      return <JournalPanel />;
    case "COMMUNITY":
      return <CommunityPanel />;
    default:
      return <p className="vx-muted" style={{ padding: 12 }}>This panel is not available in this version.</p>;
  }
}
