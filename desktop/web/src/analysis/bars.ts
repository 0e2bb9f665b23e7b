import type { Bar, Bars } from "./types";

/** Numbers per bar in a packed buffer: time, open, high, low, close. */
export const PACKED_STRIDE = 5;

function allocate(n: number): Bars {
  return {
    length: n,
    time: new Float64Array(n),
    open: new Float64Array(n),
    high: new Float64Array(n),
    low: new Float64Array(n),
    close: new Float64Array(n),
  };
}

export function barsFromList(list: readonly Bar[]): Bars {
  const b = allocate(list.length);
  for (let i = 0; i < list.length; i++) {
    const x = list[i];
    b.time[i] = x.time;
    b.open[i] = x.open;
    b.high[i] = x.high;
    b.low[i] = x.low;
    b.close[i] = x.close;
  }
  return b;
}

/** One flat buffer that can be handed to the worker without copying. */
export function packBars(list: readonly Bar[]): Float64Array {
  const out = new Float64Array(list.length * PACKED_STRIDE);
  for (let i = 0; i < list.length; i++) {
    const x = list[i];
    const o = i * PACKED_STRIDE;
    out[o] = x.time;
    out[o + 1] = x.open;
    out[o + 2] = x.high;
    out[o + 3] = x.low;
    out[o + 4] = x.close;
  }
  return out;
}

/** A trailing group of fewer than five numbers is no bar and is ignored. */
export function unpackBars(packed: Float64Array): Bars {
  const n = Math.floor(packed.length / PACKED_STRIDE);
  const b = allocate(n);
  for (let i = 0, o = 0; i < n; i++, o += PACKED_STRIDE) {
    b.time[i] = packed[o];
    b.open[i] = packed[o + 1];
    b.high[i] = packed[o + 2];
    b.low[i] = packed[o + 3];
    b.close[i] = packed[o + 4];
  }
  return b;
}
