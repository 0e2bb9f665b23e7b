import { useEffect } from "react";
import { role } from "./app/start";
import { useTerminal } from "./app/terminal";
import { useUi } from "./app/ui";
import { TopBar } from "./ui/TopBar";
import { LockBanner } from "./ui/LockBanner";
import { ChartArea } from "./ui/chart/ChartArea";
import { Dock } from "./ui/Dock";
import { PanelWindow } from "./ui/PanelWindow";
import { TicketWindow } from "./ui/TicketWindow";
import { Mt5Dialog } from "./ui/Mt5Dialog";
import { ChartSettingsDialog } from "./ui/chart/ChartSettingsDialog";
import { OrderTicketSide } from "./trading/ui/OrderTicketSide";
import { AiAnalystSide } from "./analysis/ui/AiAnalystSide";
import { AlertEditor, AlertToasts } from "./alerts/ui/AlertEditor";
import { useBacktest } from "./app/backtest";
import { BacktestNotice } from "./backtest/ui/ModeSwitch";

function ChartWindowArea() {
  const on = useBacktest((s) => s.replay.phase !== "off");
  if (on) return <BacktestNotice />;
  return (
    <>
      <ChartArea />
      <OrderTicketSide />
      <AiAnalystSide />
    </>
  );
}

export function App() {
  const dialogOpen = useUi((s) => s.mt5DialogOpen);
  const settingsOpen = useUi((s) => s.settingsOpen);
  switch (role.kind) {
    case "panel":
      return <PanelWindow panel={role.panel} />;
    case "ticket":
      return <TicketWindow />;
    case "chart":
      return (
        <div className="vx-app" data-role="chart">
          <LockBanner />
          <main className="vx-main-area">
            <ChartWindowArea />
          </main>
          {settingsOpen && <ChartSettingsDialog />}
          <AlertEditor />
        </div>
      );
    default:
      return (
        <div className="vx-app" data-role="main">
          <TopBar />
          <LockBanner />
          <main className="vx-main-area">
            <ChartArea />
            <OrderTicketSide />
            <AiAnalystSide />
          </main>
          <Dock />
          {dialogOpen && <Mt5Dialog />}
          {settingsOpen && <ChartSettingsDialog />}
          <AlertEditor />
          <AlertToasts />
          <ConnectionMark />
        </div>
      );
  }
}

/** Marks the root with the bridge link's state (tests and styles read it). */
function ConnectionMark() {
  const state = useTerminal((s) => s.connectionState);
  useEffect(() => {
    document.documentElement.dataset.link = state;
  }, [state]);
  return null;
}
