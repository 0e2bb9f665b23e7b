import { useStore } from "zustand";
import { createTerminalStore, NOT_INITIALIZED, type Terminal } from "./terminal";
import { HistoryLoader, type HistorySource } from "./historyLoader";

/** The window's one terminal store. */
export const terminal = createTerminalStore();

export function useTerminal<T>(selector: (s: Terminal) => T): T {
  return useStore(terminal, selector);
}

/** Long histories for replay and analysis, loaded page by page; one cache for the window. */
export const historyLoader = new HistoryLoader();

/** This window's bridge link as the source of background histories. */
export const historySource: HistorySource = {
  send: async (command) => {
    const t = terminal.getState().transport;
    if (!t) throw new Error(NOT_INITIALIZED);
    await t.send(command);
  },
  onRates: (fn) => terminal.getState().onBackgroundRates(fn),
};
