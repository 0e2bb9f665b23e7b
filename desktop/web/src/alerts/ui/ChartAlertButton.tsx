import { useEffect } from "react";
import { BellPlus } from "lucide-react";
import { terminal } from "../../store/window";
import { chartPointer } from "../../trading/overlays";
import { precisionOf, roundTo } from "../../trading/sizing";
import { alerts } from "../window";
import { seriesKey } from "../../contract/rates";

/** Opens a new price alert at the pointer's price (or the last price). */
export function openPriceAlertHere() {
  const s = terminal.getState();
  const { digits } = precisionOf(s.activeSymbol, s.symbolInfos[s.activeSymbol]);
  const price = chartPointer()?.price ?? terminal.ticks.latest(s.activeSymbol)?.bid ?? s.barsByKey[seriesKey(s.activeSymbol, s.timeframe)]?.at(-1)?.close;
  alerts.getState().openNew({ symbol: s.activeSymbol, timeframe: s.timeframe, kind: "PRICE", ...(price !== undefined && price > 0 ? { level: roundTo(price, digits) } : {}) });
}

/** The header's "Add alert (Alt+A)" button and its key. */
export function ChartAlertButton({ replay = false }: { replay?: boolean }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.code !== "KeyA" || replay) return;
      e.preventDefault();
      openPriceAlertHere();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [replay]);
  const title = replay ? "Exit replay to add alerts" : "Add alert (Alt+A)";
  return (
    <button type="button" className="vx-icon-btn" title={title} aria-label={title} disabled={replay} onClick={openPriceAlertHere}>
      <BellPlus size={16} />
    </button>
  );
}
