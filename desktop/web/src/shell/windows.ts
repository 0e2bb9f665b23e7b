import * as shell from ".";
import type { Timeframe } from "../contract/types";
import { chartFragment } from "../contract/roles";
import { errorText } from ".";

/** Opens a tool panel (or the ticket) in its own window. Rejects with the text to show beside the button. */
export async function openPanelWindow(panel: string): Promise<void> {
  if (shell.inShell()) {
    await shell.invoke("open_panel_window", { panel });
    return;
  }
  const features = panel === "TICKET" ? "popup,width=340,height=760" : "popup,width=960,height=440";
  const w = window.open(`${location.pathname}#panel=${panel}`, `vantorix-panel-${panel}`, features);
  if (!w) throw new Error("The browser blocked the new window.");
  w.focus();
}

export async function openChartWindow(symbol: string, timeframe: Timeframe): Promise<void> {
  if (shell.inShell()) {
    await shell.invoke("open_chart_window", { symbol, timeframe });
    return;
  }
  const id = `chart-${Date.now().toString(36)}`;
  const w = window.open(`${location.pathname}#${chartFragment(symbol, timeframe, id)}`, `vantorix-${id}`, "popup,width=1200,height=760");
  if (!w) throw new Error("The browser blocked the new window.");
  w.focus();
}

export { errorText };
