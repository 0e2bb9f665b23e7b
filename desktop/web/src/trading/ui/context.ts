import { terminal } from "../../store/window";
import { readJson } from "../../contract/storage";
import { INITIAL_STOPS_KEY, readInitialStops } from "../../contract/initialStops";
import type { BridgeCommand, PositionItem, Side } from "../../contract/types";
import { errorText } from "../../shell";
import type { ManageContext } from "../manage";
import { precisionOf } from "../sizing";
import { backtestAccount, backtestInitialStop, backtestMode, currentQuote } from "../source";

/** The first stop-loss recorded for a position of the account, 0 when none. */
export function recordedInitialStop(login: number | null | undefined, ticket: number): number {
  return readInitialStops(readJson(INITIAL_STOPS_KEY))[`${login ?? 0}:${ticket}`]?.sl ?? 0;
}

/** What managing a symbol's positions needs: the live symbol data, or the backtest account's own symbol data. */
export function liveContext(symbol: string): ManageContext {
  const s = terminal.getState();
  const account = backtestAccount();
  const info = account && account.spec.symbol === symbol ? account.spec : s.symbolInfos[symbol];
  const prec = precisionOf(symbol, info);
  const login = s.account?.login ?? s.bridgeStatus.accountLogin;
  return {
    digits: info ? prec.digits : 5,
    point: info ? prec.point : 0.00001,
    tickSize: info?.tickSize ?? 0,
    tickValue: info?.tickValue ?? 0,
    volumeMin: info?.volumeMin ?? 0.01,
    volumeStep: info?.volumeStep ?? 0.01,
    closePrice: (side: Side) => {
      const t = currentQuote(symbol);
      if (!t) return 0;
      return side === "BUY" ? t.bid : t.ask;
    },
    initialSl: (p: PositionItem) => (backtestMode() ? backtestInitialStop(p.ticket) : recordedInitialStop(login, p.ticket)),
  };
}

/**
 * Sends bridge commands one after another; the first refusal stops the rest
 * and is returned (with the position's ticket when several were asked for).
 */
export async function sendInTurn(commands: { ticket: number; command: BridgeCommand }[]): Promise<string | null> {
  for (const { ticket, command } of commands) {
    const id = command.requestId as string;
    try {
      await terminal.getState().sendCommand(command);
    } catch (err) {
      return commands.length > 1 ? `#${ticket}: ${errorText(err)}` : errorText(err);
    }
    const ack = terminal.getState().lastAck;
    if (ack && ack.requestId === id && !ack.success && ack.retcode === -1) {
      const text = ack.errorMessage ?? "Refused";
      return commands.length > 1 ? `#${ticket}: ${text}` : text;
    }
  }
  return null;
}
