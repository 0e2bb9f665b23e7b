import { create } from "zustand";

/** Page-level view state that several components share. */
interface UiState {
  mt5DialogOpen: boolean;
  settingsOpen: boolean;
  setMt5Dialog(open: boolean): void;
  setSettings(open: boolean): void;
}

export const useUi = create<UiState>()((set) => ({
  mt5DialogOpen: false,
  settingsOpen: false,
  setMt5Dialog: (open) => set({ mt5DialogOpen: open }),
  setSettings: (open) => set({ settingsOpen: open }),
}));
