import type { ExecutionAck } from "./types";

/**
 * The request ids this window sent, oldest first, at most `limit`. An
 * acknowledgement is taken only when its id is here, so each window sees the
 * answers to its own commands and not to those of the other windows.
 */
export class SentRegister {
  private readonly ids: string[] = [];
  private readonly set = new Set<string>();
  constructor(private readonly limit = 200) {}

  add(id: string) {
    if (this.set.has(id)) {
      this.ids.splice(this.ids.indexOf(id), 1);
    } else {
      this.set.add(id);
    }
    this.ids.push(id);
    while (this.ids.length > this.limit) this.set.delete(this.ids.shift()!);
  }

  has(id: unknown): boolean {
    return typeof id === "string" && this.set.has(id);
  }

  get size() {
    return this.ids.length;
  }
}

/** The acknowledgement a window shows for a command the back end refused. */
export function rejectedAck(requestId: string, text: string): ExecutionAck {
  return {
    type: "EXECUTION_ACK",
    requestId,
    success: false,
    retcode: -1,
    orderTicket: null,
    dealTicket: null,
    errorMessage: text,
  };
}

/** The order ticket's line for an acknowledgement. */
export function ackText(ack: ExecutionAck): string {
  // MT5 tickets start at 1; the Expert Advisor answers 0 for a command that made no order
  if (ack.success) return `Executed #${ack.orderTicket || "-"} (retcode ${ack.retcode})`;
  return `Rejected: ${ack.errorMessage ?? `retcode ${ack.retcode}`}`;
}

/** Request ids: a purpose prefix and the time in milliseconds. */
export function requestId(prefix: string, nowMs: number = Date.now()): string {
  return `${prefix}${nowMs}`;
}
