import { LineStyle, type IChartApi, type ISeriesApi, type SeriesType } from "lightweight-charts";
import { terminal } from "../store/window";
import { errorText } from "../shell";
import { DragLines, type LineDef } from "./chartLines";
import { BID_ASK_TAG_PX } from "./labels";
import { modifyOrder, modifyPosition } from "./commands";
import { moneyAt, precisionOf, roundTo } from "./sizing";
import { useTrading } from "./store";
import { openActionMenu } from "./actionMenu";

const ENTRY = "#38bdf8";
const STOP = "#dc2626";
const TARGET = "#16a34a";
const ORDER = "#a855f7";
const STAGED = "#e2e8f0";

const signed = (m: number) => `${m < 0 ? "-" : "+"}$${Math.abs(m).toFixed(2)}`;

function send(command: Parameters<ReturnType<typeof terminal.getState>["sendCommand"]>[0]) {
  terminal
    .getState()
    .sendCommand(command)
    .catch((err) => console.warn("trade line change failed", errorText(err)));
}

/** Extra line groups other features draw (alert levels); each builds its defs from the window's state. */
export type LineSource = { group: string; build(symbol: string, round: (p: number) => number): LineDef[]; subscribe(fn: () => void): () => void };
const sources: LineSource[] = [];
export function registerLineSource(s: LineSource) {
  sources.push(s);
}

let pointer: { price: number; time: number | null } | null = null;
/** The price (and bar time) under the pointer while it is over the chart's price pane. */
export function chartPointer(): { price: number; time: number | null } | null {
  return pointer;
}

/** Draws positions, orders and the staged order on a chart, and makes their stops draggable. */
export function attachTradeOverlays(chart: IChartApi, series: ISeriesApi<SeriesType>, host: HTMLElement): () => void {
  const rounder = () => {
    const s = terminal.getState();
    const d = precisionOf(s.activeSymbol, s.symbolInfos[s.activeSymbol]).digits;
    return (p: number) => roundTo(p, d);
  };
  // The Bid and Ask tags, and the candle timer just left of the Bid's, keep the titles off them. The
  // chart moves its tags up to a row apart when the two prices are close, so the whole band is kept.
  const reserved = () => {
    const s = terminal.getState();
    const t = s.chartSettings.showBidAskLines ? terminal.ticks.latest(s.activeSymbol) : undefined;
    if (!t) return [];
    const timer = host.parentElement?.querySelector<HTMLElement>(".vx-timer")?.offsetWidth ?? 0;
    return [{ low: t.bid, high: t.ask, width: BID_ASK_TAG_PX + (timer ? timer + 2 : 0) }];
  };
  const lines = new DragLines(chart, series, host, rounder, reserved);
  (host as HTMLElement & { __vxLines?: DragLines }).__vxLines = lines;

  const draw = () => {
    const s = terminal.getState();
    const symbol = s.activeSymbol;
    const info = s.symbolInfos[symbol];
    const { digits } = precisionOf(symbol, info);
    const fmt = (p: number) => p.toFixed(digits);
    const money = (side: "BUY" | "SELL", entry: number, price: number, volume: number) =>
      info ? ` (${signed(moneyAt(side, entry, price, volume, info.tickSize, info.tickValue))})` : "";

    const pos: LineDef[] = [];
    for (const p of s.positions) {
      if (p.symbol !== symbol) continue;
      pos.push({ id: `p${p.ticket}:entry`, price: p.openPrice, color: ENTRY, title: `#${p.ticket} ${p.side} ${p.volume.toFixed(2)}`, style: LineStyle.Solid });
      if (p.sl > 0)
        pos.push({
          id: `p${p.ticket}:sl`,
          price: p.sl,
          color: STOP,
          title: `SL ${fmt(p.sl)}${money(p.side, p.openPrice, p.sl, p.volume)}`,
          onDrop: (v) => send(modifyPosition("mod_", p.ticket, v, p.tp)),
        });
      if (p.tp > 0)
        pos.push({
          id: `p${p.ticket}:tp`,
          price: p.tp,
          color: TARGET,
          title: `TP ${fmt(p.tp)}${money(p.side, p.openPrice, p.tp, p.volume)}`,
          onDrop: (v) => send(modifyPosition("mod_", p.ticket, p.sl, v)),
        });
    }
    lines.set("positions", pos);

    const ord: LineDef[] = [];
    for (const o of s.pendingOrders) {
      if (o.symbol !== symbol) continue;
      ord.push({ id: `o${o.ticket}:price`, price: o.price, color: ORDER, title: `#${o.ticket} ${o.side} ${o.action} ${o.volume.toFixed(2)}`, onDrop: (v) => send(modifyOrder(o.ticket, v, o.sl, o.tp)) });
      if (o.sl > 0) ord.push({ id: `o${o.ticket}:sl`, price: o.sl, color: STOP, title: `SL ${fmt(o.sl)}`, onDrop: (v) => send(modifyOrder(o.ticket, o.price, v, o.tp)) });
      if (o.tp > 0) ord.push({ id: `o${o.ticket}:tp`, price: o.tp, color: TARGET, title: `TP ${fmt(o.tp)}`, onDrop: (v) => send(modifyOrder(o.ticket, o.price, o.sl, v)) });
    }
    lines.set("orders", ord);

    const st = useTrading.getState().stagedOrder;
    const staged: LineDef[] = [];
    if (st && st.symbol === symbol) {
      const update = useTrading.getState().updateStagedOrder;
      const ref = st.action === "MARKET" ? 0 : st.entry;
      if (ref > 0) staged.push({ id: "staged:entry", price: ref, color: STAGED, title: `${st.side} ${st.action} ${st.volume.toFixed(2)}`, style: LineStyle.Solid, onMove: (v) => update({ entry: v }), onDrop: (v) => update({ entry: v }) });
      if (st.sl > 0) staged.push({ id: "staged:sl", price: st.sl, color: STOP, title: `SL ${fmt(st.sl)}`, onMove: (v) => update({ sl: v }), onDrop: (v) => update({ sl: v }) });
      if (st.tp > 0) staged.push({ id: "staged:tp", price: st.tp, color: TARGET, title: `TP ${fmt(st.tp)}`, onMove: (v) => update({ tp: v }), onDrop: (v) => update({ tp: v }) });
    }
    lines.set("staged", staged);

    for (const src of sources) lines.set(src.group, src.build(symbol, rounder()));
  };

  draw();
  // The "+" at the pointer's price opens the same menu as a right click.
  const plus = document.createElement("button");
  plus.type = "button";
  plus.className = "vx-chart-plus";
  plus.textContent = "+";
  plus.title = "Alert, order or line at this price";
  plus.setAttribute("aria-label", "Chart actions at this price");
  plus.style.display = "none";
  let plusPrice: number | null = null;
  let overPlus = false;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  plus.addEventListener("mouseenter", () => (overPlus = true));
  plus.addEventListener("mouseleave", () => {
    overPlus = false;
    if (!pointer) plus.style.display = "none";
  });
  plus.addEventListener("click", (e) => {
    if (plusPrice !== null) openActionMenu(e.clientX, e.clientY, plusPrice);
  });
  host.parentElement?.appendChild(plus);
  const onCrosshair = (p: Parameters<Parameters<IChartApi["subscribeCrosshairMove"]>[0]>[0]) => {
    const price = p.point ? series.coordinateToPrice(p.point.y) : null;
    pointer = price === null ? null : { price, time: typeof p.time === "number" ? p.time : null };
    if (price !== null && p.point && price > 0) {
      plusPrice = price;
      plus.style.display = "";
      plus.style.top = `${p.point.y - 9}px`;
      plus.style.left = `${chart.timeScale().width() - 22}px`;
    } else if (!overPlus) {
      // Leaving the pane for the "+" itself must not hide it on the way.
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => {
        if (!overPlus && !pointer) plus.style.display = "none";
      }, 250);
    }
  };
  chart.subscribeCrosshairMove(onCrosshair);
  // A right click in the price pane opens the chart's action menu there (unless a drawing took it).
  const onContext = (e: MouseEvent) => {
    if (e.defaultPrevented) return;
    const r = host.getBoundingClientRect();
    const x = e.clientX - r.left;
    const y = e.clientY - r.top;
    if (x > chart.timeScale().width() || y > chart.paneSize(0).height) return;
    const price = series.coordinateToPrice(y);
    if (price === null || !(price > 0)) return;
    e.preventDefault();
    openActionMenu(e.clientX, e.clientY, price);
  };
  host.addEventListener("contextmenu", onContext);
  const stops = [
    () => host.removeEventListener("contextmenu", onContext),
    () => {
      clearTimeout(hideTimer);
      plus.remove();
    },
    () => chart.unsubscribeCrosshairMove(onCrosshair),
    terminal.subscribe((s, prev) => {
      if (s.positions !== prev.positions || s.pendingOrders !== prev.pendingOrders || s.activeSymbol !== prev.activeSymbol || s.symbolInfos !== prev.symbolInfos) draw();
    }),
    useTrading.subscribe((s, prev) => {
      if (s.stagedOrder !== prev.stagedOrder) draw();
    }),
    ...sources.map((src) => src.subscribe(draw)),
  ];
  return () => {
    for (const s of stops) s();
    lines.dispose();
  };
}
