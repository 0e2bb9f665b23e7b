// Where other features meet the drawings without the drawings knowing them:
// they register here at the window's start (the cloud its mentors' drawings
// and its template synchronisation), and the chart and the settings call in.
import type { Drawing } from "./model";

/** Drawings of someone else the chart shows locked beside the user's own (a mentor's). */
export interface ForeignDrawings {
  /** The drawings for the chart as it is now. */
  list(): readonly Drawing[];
  /** Calls `fn` whenever the list may have changed; returns the unsubscribe. */
  subscribe(fn: () => void): () => void;
}

const foreign: ForeignDrawings[] = [];

export function registerForeignDrawings(source: ForeignDrawings): () => void {
  foreign.push(source);
  return () => {
    const i = foreign.indexOf(source);
    if (i >= 0) foreign.splice(i, 1);
  };
}

/** The foreign drawings the chart paints, in the order their sources registered. */
export function foreignDrawings(): Drawing[] {
  return foreign.flatMap((f) => f.list());
}

/** Redraws on a change of any foreign drawings; returns the unsubscribe. */
export function onForeignDrawings(fn: () => void): () => void {
  const stops = foreign.map((f) => f.subscribe(fn));
  return () => stops.forEach((s) => s());
}

const templateMenuListeners = new Set<() => void>();

/** Calls `fn` each time the drawing template menu opens; returns the unsubscribe. */
export function onTemplateMenuOpened(fn: () => void): () => void {
  templateMenuListeners.add(fn);
  return () => templateMenuListeners.delete(fn);
}

/** The drawing template menu opened (the drawing settings call this). */
export function templateMenuOpened(): void {
  for (const fn of templateMenuListeners) fn();
}
