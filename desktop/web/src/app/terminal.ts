import { useStore } from "zustand";
import { createTerminalStore, type Terminal } from "../store/terminal";

/** The window's one terminal store. */
export const terminal = createTerminalStore();

export function useTerminal<T>(selector: (s: Terminal) => T): T {
  return useStore(terminal, selector);
}
