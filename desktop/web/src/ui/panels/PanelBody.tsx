import type { PanelKey } from "../../contract/roles";
import { PositionsPanel } from "../../trading/ui/PositionsPanel";
import { useBacktest } from "../../backtest/window";
import { lazyComponent } from "../../kit/lazy";

// The dock opens on the positions; every other panel loads when first shown.
const HistoryPanel = lazyComponent(() => import("./HistoryPanel"), "HistoryPanel");
const RiskRulesPanel = lazyComponent(() => import("./RiskRulesPanel"), "RiskRulesPanel");
const DisciplinePanel = lazyComponent(() => import("./DisciplinePanel"), "DisciplinePanel");
const OrdersPanel = lazyComponent(() => import("../../trading/ui/OrdersPanel"), "OrdersPanel");
const AlertsPanel = lazyComponent(() => import("../../alerts/ui/AlertsPanel"), "AlertsPanel");
const AnalyticsPanel = lazyComponent(() => import("../../analytics/ui/AnalyticsPanel"), "AnalyticsPanel");
const SessionRiskRulesForm = lazyComponent(() => import("../../backtest/ui/SessionRulesForms"), "SessionRiskRulesForm");
const SessionDisciplineForm = lazyComponent(() => import("../../backtest/ui/SessionRulesForms"), "SessionDisciplineForm");
const CalendarPanel = lazyComponent(() => import("../../cloud/ui/CalendarPanel"), "CalendarPanel");
const JournalPanel = lazyComponent(() => import("../../journal/ui/JournalPanel"), "JournalPanel");
const CommunityPanel = lazyComponent(() => import("../../cloud/ui/CommunityPanel"), "CommunityPanel");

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
