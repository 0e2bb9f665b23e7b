// Automatic journal screenshots: the main chart is saved to a trade's journal
// when its position opens and when it closes, if the chart shows its symbol.
import { readText } from "../contract/storage";

export const AUTO_CAPTURE_KEY = "vantorix:journal:auto-capture";
export const autoCaptureOn = () => readText(AUTO_CAPTURE_KEY) !== "off";

export const LIVE_OPEN_DELAY_MS = 1_200;
export const LIVE_CLOSE_DELAY_MS = 1_500;
export const BACKTEST_OPEN_DELAY_MS = 400;
export const BACKTEST_CLOSE_DELAY_MS = 500;
export const BASELINE_GRACE_MS = 4_000;
export const IDLE_TIMEOUT_MS = 2_000;

export interface Opened {
  opened: number[];
  closed: number[];
}

/** The positions that appeared and those that left between two lists. */
export function positionChanges(before: readonly { ticket: number }[], after: readonly { ticket: number }[]): Opened {
  const was = new Set(before.map((p) => p.ticket));
  const now = new Set(after.map((p) => p.ticket));
  return { opened: [...now].filter((t) => !was.has(t)), closed: [...was].filter((t) => !now.has(t)) };
}

/**
 * Finds openings and closings of one account's positions. The first list
 * after the terminal connects is the baseline (or, when none came, the list
 * at the first change more than 4 s after connecting), so positions already
 * open are not taken for new ones.
 */
export class PositionWatch {
  private baseline: { ticket: number }[] | null = null;
  private connectedAt = 0;
  private account: number | null = null;

  connected(account: number | null, at: number) {
    this.account = account;
    this.connectedAt = at;
    this.baseline = null;
  }

  /** A new positions list; returns what opened and closed against the last one. */
  update(list: readonly { ticket: number }[], at: number, firstListAfterConnect: boolean): Opened | null {
    if (this.account === null) return null;
    if (this.baseline === null) {
      if (firstListAfterConnect || at - this.connectedAt > BASELINE_GRACE_MS) this.baseline = [...list];
      return null;
    }
    const c = positionChanges(this.baseline, list);
    this.baseline = [...list];
    return c;
  }
}
