import type { IPrimitivePaneRenderer, IPrimitivePaneView, ISeriesPrimitive, SeriesAttachedParameter, Time, IChartApi } from "lightweight-charts";

// Vertical lines at the bars that start a new day, drawn on the price pane
// (the chart library has no vertical line of its own).

class BreaksRenderer implements IPrimitivePaneRenderer {
  constructor(
    private readonly xs: number[],
    private readonly color: string,
  ) {}
  draw(target: Parameters<IPrimitivePaneRenderer["draw"]>[0]) {
    target.useBitmapCoordinateSpace(({ context, bitmapSize, horizontalPixelRatio }) => {
      context.save();
      context.fillStyle = this.color;
      const w = Math.max(1, Math.floor(horizontalPixelRatio));
      for (const x of this.xs) context.fillRect(Math.round(x * horizontalPixelRatio), 0, w, bitmapSize.height);
      context.restore();
    });
  }
}

class BreaksView implements IPrimitivePaneView {
  constructor(private readonly owner: SessionBreaks) {}
  zOrder() {
    return "bottom" as const;
  }
  renderer() {
    return new BreaksRenderer(this.owner.coordinates(), this.owner.color);
  }
}

export class SessionBreaks implements ISeriesPrimitive<Time> {
  private chart: IChartApi | null = null;
  private times: number[] = [];
  private requestUpdate: (() => void) | null = null;
  private readonly views = [new BreaksView(this)];
  color = "rgba(148, 163, 184, 0.25)";

  attached(p: SeriesAttachedParameter<Time>) {
    this.chart = p.chart as IChartApi;
    this.requestUpdate = p.requestUpdate;
  }
  detached() {
    this.chart = null;
    this.requestUpdate = null;
  }
  set(times: number[], color: string) {
    this.times = times;
    this.color = color;
    this.requestUpdate?.();
  }
  coordinates(): number[] {
    if (!this.chart) return [];
    const ts = this.chart.timeScale();
    const out: number[] = [];
    for (const t of this.times) {
      const x = ts.timeToCoordinate(t as Time);
      if (x !== null) out.push(x);
    }
    return out;
  }
  paneViews() {
    return this.views;
  }
}
