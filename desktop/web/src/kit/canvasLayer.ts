import type {
  IChartApi,
  IPrimitivePaneRenderer,
  IPrimitivePaneView,
  ISeriesApi,
  ISeriesPrimitive,
  ISeriesPrimitiveAxisView,
  PrimitivePaneViewZOrder,
  SeriesAttachedParameter,
  SeriesType,
  Time,
} from "lightweight-charts";

// A series primitive that hands a canvas (in CSS pixels) to a draw function.
// Every overlay of ours (session boxes, the RSI band, drawings) is one of these;
// text from outside is only ever painted with fillText.

export interface LayerScope {
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  ctx: CanvasRenderingContext2D;
  width: number;
  height: number;
}

export class CanvasLayer implements ISeriesPrimitive<Time> {
  private chart: IChartApi | null = null;
  private series: ISeriesApi<SeriesType> | null = null;
  private requestUpdate: (() => void) | null = null;
  private readonly views: IPrimitivePaneView[];

  constructor(
    private readonly paint: (s: LayerScope) => void,
    zOrder: PrimitivePaneViewZOrder = "normal",
    /** Labels on the price axis, when the layer has any. */
    private readonly axis: (() => ISeriesPrimitiveAxisView[]) | null = null,
  ) {
    const renderer: IPrimitivePaneRenderer = {
      draw: (target) => {
        const chart = this.chart;
        const series = this.series;
        if (!chart || !series) return;
        target.useMediaCoordinateSpace(({ context, mediaSize }) => {
          context.save();
          try {
            this.paint({ chart, series, ctx: context, width: mediaSize.width, height: mediaSize.height });
          } finally {
            context.restore();
          }
        });
      },
    };
    this.views = [{ zOrder: () => zOrder, renderer: () => renderer }];
  }

  attached(p: SeriesAttachedParameter<Time>) {
    this.chart = p.chart as IChartApi;
    this.series = p.series as ISeriesApi<SeriesType>;
    this.requestUpdate = p.requestUpdate;
  }
  detached() {
    this.chart = this.series = null;
    this.requestUpdate = null;
  }
  update() {
    this.requestUpdate?.();
  }
  paneViews() {
    return this.views;
  }
  priceAxisViews() {
    return this.axis ? this.axis() : [];
  }
}

export function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${Math.max(0, Math.min(1, alpha))})`;
}

export function dash(ctx: CanvasRenderingContext2D, style: string, width: number) {
  ctx.setLineDash(style === "dashed" ? [6 * width, 4 * width] : style === "dotted" ? [width, 2 * width] : []);
}
