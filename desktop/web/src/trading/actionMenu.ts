// Whether the chart's action menu is open, and where: the trade lines open it
// from a right click or the "+" at the pointer; the chart view shows it.
import { create } from "zustand";

/** Where the chart's action menu is open: the pointer and the price under it. */
export const useActionMenu = create<{ at: { x: number; y: number; price: number } | null }>()(() => ({ at: null }));

export function openActionMenu(x: number, y: number, price: number) {
  useActionMenu.setState({ at: { x, y, price } });
}
