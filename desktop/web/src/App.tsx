import { useEffect, type ReactNode } from "react";
import { role } from "./shell/role";
import { useTerminal } from "./store/window";
import { useUi } from "./ui/state";
import { TopBar } from "./ui/TopBar";
import { LockBanner } from "./ui/LockBanner";
import { ChartArea } from "./ui/chart/ChartArea";
import { Dock } from "./ui/Dock";
import { OrderTicketSide } from "./trading/ui/OrderTicketSide";
import { useBacktest } from "./backtest/window";
import { BacktestNotice } from "./backtest/ui/ModeSwitch";
import { lazyComponent } from "./kit/lazy";

// What the main window does not show at once loads after its first paint.
const PanelWindow = lazyComponent(() => import("./ui/PanelWindow"), "PanelWindow");
const TicketWindow = lazyComponent(() => import("./ui/TicketWindow"), "TicketWindow");
const Mt5Dialog = lazyComponent(() => import("./ui/Mt5Dialog"), "Mt5Dialog");
const ChartSettingsDialog = lazyComponent(() => import("./ui/chart/ChartSettingsDialog"), "ChartSettingsDialog");
const AiAnalystSide = lazyComponent(() => import("./analysis/ui/AiAnalystSide"), "AiAnalystSide");
const AlertEditor = lazyComponent(() => import("./alerts/ui/AlertEditor"), "AlertEditor");
const AlertToasts = lazyComponent(() => import("./alerts/ui/AlertEditor"), "AlertToasts");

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
        <MainWindow>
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
        </MainWindow>
      );
  }
}

/**
 * The main window's frame: the top bar and the lock banner over the rest.
 * Without children it is the first frame the build renders into the page
 * (the layout's area stands empty), which shows until the application runs.
 */
export function MainWindow({ children }: { children?: ReactNode }) {
  return (
    <div className="vx-app" data-role="main">
      <TopBar />
      <LockBanner />
      {children ?? <main className="vx-main-area" />}
    </div>
  );
}

/** Marks the root with the bridge link's state (tests and styles read it). */
function ConnectionMark() {
  const state = useTerminal((s) => s.connectionState);
  useEffect(() => {
    document.documentElement.dataset.link = state;
  }, [state]);
  return null;
}
