import { create } from "zustand";
import type { Side } from "../contract/types";
import type { OrderAction } from "./sizing";

/** An order laid out on the chart whose stops the user drags before confirming. */
export interface StagedOrder {
  symbol: string;
  side: Side;
  action: OrderAction;
  /** 0 for a market order. */
  entry: number;
  sl: number;
  tp: number;
  volume: number;
  remote: boolean;
}

/** What the chart hands the ticket: a position drawing or a pick from the action menu. */
export interface OrderDraft {
  symbol: string;
  action: OrderAction;
  side: Side;
  entryPrice: number;
  sl: number;
  tp: number;
  sourceDrawingId: string | null;
  nonce: number;
  stage: boolean;
}

interface TradingState {
  stagedOrder: StagedOrder | null;
  /** Counts the staged orders the user cancelled (the ticket's Cancel, Escape on the chart, choosing the one-click form). */
  stagedCancels: number;
  orderDraft: OrderDraft | null;
  stageOrder(o: StagedOrder): void;
  updateStagedOrder(patch: Partial<StagedOrder>): void;
  clearStagedOrder(): void;
  /** The user drops the staged order: the ticket forgets the prices it showed for it. */
  cancelStagedOrder(): void;
  setOrderDraft(d: OrderDraft | null): void;
}

/** The window's order staging, shared by the ticket and the chart's lines. */
export const useTrading = create<TradingState>()((set, get) => ({
  stagedOrder: null,
  stagedCancels: 0,
  orderDraft: null,
  stageOrder: (o) => set({ stagedOrder: o }),
  updateStagedOrder: (patch) => {
    const s = get().stagedOrder;
    if (s) set({ stagedOrder: { ...s, ...patch } });
  },
  clearStagedOrder: () => set({ stagedOrder: null }),
  cancelStagedOrder: () => {
    if (get().stagedOrder) set({ stagedOrder: null, stagedCancels: get().stagedCancels + 1 });
  },
  setOrderDraft: (d) => set({ orderDraft: d }),
}));
