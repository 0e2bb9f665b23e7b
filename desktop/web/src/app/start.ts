import { windowTitle } from "../contract/roles";
import { CHART_SETTINGS_KEY } from "../contract/settings";
import { AUTO_OPEN_DELAY_MS, SETUP_DONE_KEY } from "../contract/mt5setup";
import { readJson, readText, writeJson } from "../contract/storage";
import { INITIAL_STOPS_KEY, readInitialStops, recordInitialStops } from "../contract/initialStops";
import * as shell from "../shell";
import { role } from "../shell/role";
import { DesktopTransport } from "../transport/desktop";
import { SimulatorTransport } from "../transport/simulator";
import { terminal } from "../store/window";
import { startAnnouncing } from "../store/links";
import { useUi } from "../ui/state";
import { startAlerts } from "../alerts/window";
import { backtest, startBacktest } from "../backtest/window";
import { startCloud } from "../cloud/start";
import { registerDrawingBarButtons } from "../cloud/ui/DrawingBarButtons";
import { startJournal } from "../journal/start";

let started = false;

/** Starts the window's links and its terminal once, before the first render. */
export function startWindow(): void {
  if (started) return;
  started = true;
  const stops: (() => void)[] = [];
  if (role.kind === "chart") terminal.setState({ activeSymbol: role.symbol, timeframe: role.timeframe });
  if (role.kind === "chart" || role.kind === "main") stops.push(startAnnouncing(role.id));

  stops.push(startAlerts());
  stops.push(startBacktest());
  stops.push(startCloud(role));
  // The cloud's share and sync buttons sit on the drawing bars.
  stops.push(registerDrawingBarButtons(role.kind === "main"));
  stops.push(startJournal(role));
  const transport = shell.inShell() ? new DesktopTransport() : new SimulatorTransport();
  void terminal.getState().initialize(transport, {
    chart: role.kind !== "panel",
    catalog: role.kind !== "ticket" && role.kind !== "panel",
    panel: role.kind === "panel",
  });

  // Every window but the ticket remembers each position's first stop-loss.
  if (role.kind !== "ticket") {
    stops.push(
      terminal.subscribe((s, prev) => {
        if (s.positions === prev.positions && s.account?.login === prev.account?.login) return;
        const next = recordInitialStops(readInitialStops(readJson(INITIAL_STOPS_KEY)), s.account?.login ?? s.bridgeStatus.accountLogin, s.positions, Date.now());
        if (next) writeJson(INITIAL_STOPS_KEY, next);
      }),
    );
  }

  // Window titles follow the instrument; the main window keeps the page's own title.
  if (role.kind === "chart" || role.kind === "panel") {
    let last = "";
    const update = () => {
      const s = terminal.getState();
      const t = windowTitle(role, { symbol: s.activeSymbol, timeframe: s.timeframe, backtest: backtest.getState().replay.phase !== "off" });
      if (t && t !== last) {
        last = t;
        void shell.setWindowTitle(t);
      }
    };
    update();
    stops.push(terminal.subscribe(update));
    stops.push(backtest.subscribe(update));
  }

  // Chart settings changed in another window apply here too.
  const onStorage = (e: StorageEvent) => {
    if (e.key === CHART_SETTINGS_KEY) terminal.getState().reloadChartSettings();
  };
  window.addEventListener("storage", onStorage);
  stops.push(() => window.removeEventListener("storage", onStorage));

  if (role.kind === "main") {
    const timer = setTimeout(() => {
      if (terminal.getState().bridgeStatus.mt5Connected) return;
      if (readText(SETUP_DONE_KEY) !== null) return;
      useUi.getState().setMt5Dialog(true);
    }, AUTO_OPEN_DELAY_MS);
    stops.push(() => clearTimeout(timer));
  }

  window.addEventListener("pagehide", () => {
    for (const s of stops) s();
    void terminal.getState().shutdown();
  });
}
