// The bridge commands of trading, in the wire form the back end reads.
import type { BridgeCommand, Side } from "../contract/types";
import type { OrderAction } from "./sizing";

const ms = (now?: number) => now ?? Date.now();

/** The request ids of the ticket's orders begin with this. */
export const ORDER_PREFIX = "ord_";

export function orderSend(o: { symbol: string; side: Side; action: OrderAction; entry: number; sl: number; tp: number; volume: number }, now?: number): BridgeCommand {
  return {
    type: "ORDER_SEND",
    requestId: `${ORDER_PREFIX}${ms(now)}`,
    symbol: o.symbol,
    comment: "Vantorix",
    side: o.side,
    action: o.action,
    price: o.action === "MARKET" ? 0 : o.entry,
    sl: o.sl,
    tp: o.tp,
    volume: o.volume,
  };
}

/** A position's new stops; `prefix` names why ("mod_" from the chart, "be_", "rr_", "edit_" from the panel). */
export function modifyPosition(prefix: string, ticket: number, sl: number, tp: number, now?: number, perTicket = prefix !== "mod_"): BridgeCommand {
  return { type: "MODIFY_POSITION", requestId: `${prefix}${ms(now)}${perTicket ? `_${ticket}` : ""}`, ticket, sl, tp };
}

export function modifyOrder(ticket: number, price: number, sl: number, tp: number, now?: number): BridgeCommand {
  return { type: "MODIFY_ORDER", requestId: `modord_${ms(now)}`, ticket, price, sl, tp };
}

/** Closes `volume` lots of a position (0 closes it all), with the user's reason when given. */
export function closePosition(prefix: string, ticket: number, volume: number, reason?: string, now?: number): BridgeCommand {
  const c: BridgeCommand = { type: "CLOSE_POSITION", requestId: `${prefix}${ms(now)}_${ticket}`, ticket, volume };
  if (reason && reason.trim()) c.reason = reason.trim();
  return c;
}

export function cancelOrder(ticket: number, now?: number): BridgeCommand {
  return { type: "CANCEL_ORDER", requestId: `cancel_${ms(now)}`, ticket };
}
