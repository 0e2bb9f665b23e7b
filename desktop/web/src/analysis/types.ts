// Shapes shared by the setup detectors, the scan worker and its client.
// Prices are bid prices from the terminal's chart history; times are whole
// seconds on the broker server's clock; bars are indexed oldest first.

export type SetupName = "SMC" | "ICT" | "SUPPLY_DEMAND" | "TRENDLINE";
export const SETUP_NAMES: readonly SetupName[] = ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"];

export type Direction = "long" | "short";

/** One bar as the chart and the terminal carry it. */
export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

/**
 * A bar history held column by column: tens of thousands of bars are walked
 * many times per scan, and flat float arrays keep that cheap.
 */
export interface Bars {
  readonly length: number;
  readonly time: Float64Array;
  readonly open: Float64Array;
  readonly high: Float64Array;
  readonly low: Float64Array;
  readonly close: Float64Array;
}

export interface Swing {
  kind: "high" | "low";
  index: number;
  price: number;
  /** The bar at which the swing is known: three bars after it. */
  confirmedAt: number;
  /** First later bar that trades beyond it; Infinity while none has. */
  sweptAt: number;
}

export interface StructureEvent {
  index: number;
  kind: "BOS" | "CHOCH";
  direction: Direction;
  swing: Swing;
}

export interface Structure {
  events: StructureEvent[];
  /** Trend state after each bar: 1 up, -1 down, 0 before the first break. */
  trend: Int8Array;
}

export interface Zone {
  top: number;
  bottom: number;
  fromIndex: number;
}

export interface Signal {
  setup: SetupName;
  direction: Direction;
  index: number;
  entry: number;
  stop: number;
  zone: Zone;
  expiryBars: number;
  note: string;
  time: number;
  nextLevel: number | null;
}

/** What every detector reads: one bar list with its derived series. */
export interface ScanContext {
  bars: Bars;
  atr: Float64Array;
  swings: Swing[];
  structure: Structure;
  serverOffsetSec: number;
  intraday: boolean;
}
