import { useState } from "react";
import { useTerminal } from "../../store/window";
import type { Timeframe } from "../../contract/types";
import { analysisDrawings, type AnalysisTrade } from "../analysis";
import { useDrawings } from "../store";

/** "Draw on chart": the analysis's zone and trade as drawings; the position fills the ticket. */
export function DrawOnChartButton({ trade }: { trade: Omit<AnalysisTrade, "chartTimeframe"> }) {
  const symbol = useTerminal((s) => s.activeSymbol);
  const tf = useTerminal((s) => s.timeframe) as Timeframe;
  const [drawn, setDrawn] = useState(false);
  const here = symbol === trade.symbol;
  return (
    <button
      type="button"
      className="vx-btn vx-btn-primary"
      disabled={!here}
      title={here ? "Draws the zone and the trade, and fills the order ticket. Nothing is sent until you confirm the order." : `Switch the chart to ${trade.symbol} to draw this trade.`}
      onClick={() => {
        for (const d of analysisDrawings({ ...trade, chartTimeframe: tf })) useDrawings.getState().addDrawing(d);
        setDrawn(true);
      }}
    >
      {drawn ? "Drawn on chart" : "Draw on chart"}
    </button>
  );
}
