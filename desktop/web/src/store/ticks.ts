import type { Tick } from "../contract/types";

// The latest quote per symbol lives outside the store: a tick redraws only
// what shows that symbol, never the whole page.

type TickListener = (t: Tick) => void;

export class TickHub {
  private readonly last = new Map<string, Tick>();
  private readonly listeners = new Map<string, Set<TickListener>>();

  push(t: Tick) {
    this.last.set(t.symbol, t);
    const set = this.listeners.get(t.symbol);
    if (!set) return;
    for (const fn of [...set]) fn(t);
  }

  latest(symbol: string): Tick | undefined {
    return this.last.get(symbol);
  }

  /** Registers a listener; it is called at once with the last tick, if any. */
  listen(symbol: string, fn: TickListener): () => void {
    let set = this.listeners.get(symbol);
    if (!set) this.listeners.set(symbol, (set = new Set()));
    set.add(fn);
    const t = this.last.get(symbol);
    if (t) fn(t);
    return () => {
      set!.delete(fn);
      if (set!.size === 0) this.listeners.delete(symbol);
    };
  }
}
