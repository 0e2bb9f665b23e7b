// What the "Connect MetaTrader 5" dialog offers and says, by installation.

export interface Mt5Installation {
  id: string;
  name: string;
  server: string;
  login: number | null;
  installDir: string;
  dataDir?: string;
  running: boolean;
  eaInstalled: boolean;
  eaUpToDate?: boolean;
  eaAttached: boolean;
  eaWebReady: boolean;
  wine: boolean;
}

export const SETUP_DONE_KEY = "vantorix:mt5-setup-done";
export const AUTO_OPEN_DELAY_MS = 4000;
export const HAND_ATTACH_WAIT_MS = 180_000;
export const START_WAIT_MS = 60_000;

export function subtitle(i: Pick<Mt5Installation, "server" | "login">): string {
  if (i.login === null || i.login === undefined) return "Not logged in yet";
  return [i.server, `#${i.login}`].filter((s) => s).join(" · ");
}

export function chips(i: Mt5Installation): string[] {
  const out: string[] = [];
  if (i.running) out.push("Running");
  if (i.eaAttached && i.eaWebReady) out.push("Web");
  if (i.eaAttached) out.push("EA on chart");
  else if (i.eaInstalled) out.push("EA installed");
  return out;
}

export function needsRestart(i: Mt5Installation, asked = false): boolean {
  return !i.wine && i.running && (!i.eaAttached || asked);
}

export interface Buttons {
  main: string;
  /** The second button, which always asks for a restart; null when not offered. */
  second: string | null;
  note: string | null;
}

export const SECOND_BUTTON_TITLE =
  "Closes and reopens MT5 with ZeziziVE running (and its Vantorix Web settings when signed in)";

export function buttonsFor(i: Mt5Installation, opts: { lastFailed: boolean; signedIn: boolean }): Buttons {
  const restart = needsRestart(i);
  const main = i.wine ? "Install ZeziziVE" : restart ? "Restart MT5 and connect" : "Connect";
  const second =
    !i.wine && !restart && (i.eaAttached || opts.lastFailed) ? (i.running ? "Restart MT5 and connect" : "Start MT5 and re-attach") : null;
  let note: string | null = null;
  if (i.wine) note = "MT5 runs in Wine here: Vantorix installs ZeziziVE into it, then you attach it to a chart once.";
  else if (restart) note = "MetaTrader 5 is open. It will close and reopen once to start ZeziziVE; open charts and settings are kept.";
  else if (opts.signedIn && i.running && i.eaAttached && !i.eaWebReady)
    note =
      'To trade this account from Vantorix Web as well, press "Restart MT5 and connect" once. Vantorix adds your web access to ZeziziVE while MT5 is closed.';
  return { main, second, note };
}

export function workingText(restart: boolean): string {
  return restart ? "Closing MetaTrader 5 and starting it again with ZeziziVE…" : "Installing ZeziziVE…";
}

export interface WaitPlan {
  message: string;
  handAttach: boolean;
  limitMs: number;
}

export function waitPlan(status: string): WaitPlan {
  if (status === "installed")
    return {
      message: "ZeziziVE is installed in MT5. Waiting for it to connect once you have done this in MT5:",
      handAttach: true,
      limitMs: HAND_ATTACH_WAIT_MS,
    };
  if (status === "alreadyRunning")
    return { message: "Waiting for ZeziziVE (MT5 is already running it)…", handAttach: false, limitMs: START_WAIT_MS };
  return { message: "Waiting for MetaTrader 5 to start and ZeziziVE to connect…", handAttach: false, limitMs: START_WAIT_MS };
}

export const NOT_CONNECTED = "ZeziziVE has not connected to Vantorix yet.";

const ALGO_HINT = 'Make sure the "Algo Trading" button on MT5\'s toolbar is green.';

export function fallbackHints(handAttach: boolean): string[] {
  return handAttach
    ? [
        "Check that MT5 is logged in to your trading account and ZeziziVE is on a chart.",
        'In Tools → Options → Expert Advisors, "Allow WebRequest for listed URL" must be ticked with 127.0.0.1 on the list.',
        ALGO_HINT,
      ]
    : ["Check that MT5 is logged in to your trading account.", ALGO_HINT, 'Then press "Restart MT5 and connect" below.'];
}

/** The hints to list after a wait ran out: the diagnosis's own, else the fixed ones. */
export function hintsAfterWait(diagnosis: unknown, handAttach: boolean): string[] {
  const hints = (diagnosis as { hints?: unknown } | null)?.hints;
  if (Array.isArray(hints)) {
    const texts = hints.filter((h): h is string => typeof h === "string" && h.trim() !== "");
    if (texts.length) return texts;
  }
  return fallbackHints(handAttach);
}

/** The installation to select after a refresh: the same one while listed, else the first. */
export function keepSelection(list: Mt5Installation[], selected: string | null): string | null {
  if (selected !== null && list.some((i) => i.id === selected)) return selected;
  return list[0]?.id ?? null;
}
