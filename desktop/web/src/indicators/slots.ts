// What the indicators offer a feature above them: the legend's bell opens a
// new alert on an indicator through whatever the alerts registered here.
import type { Indicator } from "./model";

let alertOn: ((ind: Indicator) => void) | null = null;

/** Sets what the bell does; returns the release. */
export function setIndicatorAlert(fn: (ind: Indicator) => void): () => void {
  alertOn = fn;
  return () => {
    if (alertOn === fn) alertOn = null;
  };
}

export function openIndicatorAlert(ind: Indicator): void {
  alertOn?.(ind);
}
