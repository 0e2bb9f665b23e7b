// One list of indicators for every chart of every window: written at once on
// each change, reloaded when another window writes it.
import { create } from "zustand";
import { readJson, writeJson } from "../contract/storage";
import { INDICATORS_KEY, MAX_INDICATORS, defaultIndicator, indicatorId, readIndicator, readIndicators, type Indicator, type IndicatorType } from "./model";

interface IndicatorsState {
  indicators: Indicator[];
  libraryOpen: boolean;
  settingsId: string | null;
  addIndicator(type: IndicatorType): boolean;
  updateIndicator(id: string, patch: Partial<Indicator>): void;
  restoreIndicator(record: Indicator): void;
  removeIndicator(id: string): void;
  toggleIndicatorVisible(id: string): void;
  setLibraryOpen(open: boolean): void;
  openIndicatorSettings(id: string | null): void;
  reload(): void;
}

const save = (list: Indicator[]) => writeJson(INDICATORS_KEY, list);

export const useIndicators = create<IndicatorsState>()((set, get) => {
  const commit = (indicators: Indicator[]) => {
    set({ indicators });
    save(indicators);
  };
  return {
    indicators: readIndicators(readJson(INDICATORS_KEY)),
    libraryOpen: false,
    settingsId: null,
    addIndicator(type) {
      const list = get().indicators;
      if (list.length >= MAX_INDICATORS) return false;
      const nth = list.filter((i) => i.type === "EMA").length;
      commit([...list, defaultIndicator(type, indicatorId(), nth)]);
      return true;
    },
    updateIndicator(id, patch) {
      commit(
        get().indicators.map((i) => {
          if (i.id !== id) return i;
          // id and type cannot change; the result is read like a stored record.
          return readIndicator({ ...i, ...patch, id: i.id, type: i.type }) ?? i;
        }),
      );
    },
    restoreIndicator(record) {
      const r = readIndicator(record);
      if (!r) return;
      const list = get().indicators;
      if (list.some((i) => i.id === r.id)) commit(list.map((i) => (i.id === r.id ? r : i)));
      else if (list.length < MAX_INDICATORS) commit([...list, r]);
    },
    removeIndicator(id) {
      commit(get().indicators.filter((i) => i.id !== id));
      if (get().settingsId === id) set({ settingsId: null });
    },
    toggleIndicatorVisible(id) {
      const i = get().indicators.find((x) => x.id === id);
      if (i) get().updateIndicator(id, { visible: !i.visible });
    },
    setLibraryOpen(open) {
      set({ libraryOpen: open });
    },
    openIndicatorSettings(id) {
      set({ settingsId: id, libraryOpen: false });
    },
    reload() {
      set({ indicators: readIndicators(readJson(INDICATORS_KEY)) });
    },
  };
});

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === INDICATORS_KEY) useIndicators.getState().reload();
  });
}
