import { useEffect, useRef, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { seriesKey } from "../../contract/rates";
import { readText, writeText } from "../../contract/storage";
import { ackText } from "../../contract/register";
import { errorText } from "../../shell";
import type { Side, Tick } from "../../contract/types";
import {
  computeVolume,
  defaultPendingEntry,
  defaultStops,
  moneyAt,
  moneyText,
  precisionOf,
  preSendCheck,
  restriction,
  restrictionNotice,
  rewardRiskText,
  roundTo,
  seedDistance,
  sendFailureText,
  shiftStops,
  sidePrice,
  spreadOf,
  type OrderAction,
  type SizingMode,
} from "../sizing";
import { orderSend } from "../commands";
import { useTrading } from "../store";
import { PriceField } from "./PriceField";
import { backtest, useBacktest } from "../../backtest/window";
import { accountFigures, currentQuote, useBacktestMode } from "../source";
import { RuleWarnings } from "../../backtest/ui/RuleWarnings";
import "../trading.css";

export const TICKET_MODE_KEY = "vantorix:ticket-mode";
const ONE_CLICK_OFF = "Off while Risk Guard requires a stop-loss on every trade";

const SIZING: { mode: SizingMode; label: string }[] = [
  { mode: "LOTS", label: "Lots" },
  { mode: "RISK_PCT", label: "Risk %" },
  { mode: "RISK_USD", label: "Risk $" },
];
const TYPES: { action: OrderAction; label: string }[] = [
  { action: "MARKET", label: "Market" },
  { action: "LIMIT", label: "Limit" },
  { action: "STOP", label: "Stop" },
];

const num = (t: string) => {
  const n = Number(t);
  return t.trim() !== "" && Number.isFinite(n) && n > 0 ? n : 0;
};

/** The order ticket for the window's active symbol. */
export function OrderTicket() {
  const symbol = useTerminal((s) => s.activeSymbol);
  const info = useTerminal((s) => s.symbolInfos[symbol]);
  const liveBars = useTerminal((s) => s.barsByKey[seriesKey(s.activeSymbol, s.timeframe)]);
  const bt = useBacktestMode();
  // Default stops keep to the chart the user trades: in a backtest, the replayed bars, not today's.
  const replayBars = useBacktest((s) => s.replay.visible);
  const bars = bt ? replayBars : liveBars;
  const btAccount = useBacktest((s) => s.account);
  const replaySymbol = useBacktest((s) => s.replay.symbol);
  const liveLocked = useTerminal((s) => s.account?.risk?.isLocked === true);
  const figures = bt && btAccount ? accountFigures(btAccount) : null;
  const locked = !bt && liveLocked;
  // The live Risk Guard's stop-loss rule and the broker's restrictions bind the
  // live account only; the backtest account trades whatever the market does.
  const requireSl = useTerminal((s) => s.riskRules?.rules.requireStopLoss === true) && !bt;
  const lastAck = useTerminal((s) => s.lastAck);
  const staged = useTrading((s) => s.stagedOrder);
  const draft = useTrading((s) => s.orderDraft);

  const [storedOneClick, setStoredOneClick] = useState(() => readText(TICKET_MODE_KEY) === "ONE_CLICK");
  const oneClick = storedOneClick && !requireSl;
  const [action, setAction] = useState<OrderAction>("MARKET");
  const [mode, setMode] = useState<SizingMode>("LOTS");
  const [volumeText, setVolumeText] = useState("0.10");
  const [riskText, setRiskText] = useState("1.0");
  const [entryText, setEntryText] = useState("");
  const [slText, setSlText] = useState("");
  const [tpText, setTpText] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [ackId, setAckId] = useState<string | null>(null);

  const prec = precisionOf(symbol, info);
  const mine = staged && staged.symbol === symbol && !staged.remote ? staged : null;
  // The equity moves with every price; the ticket reads it only while the
  // risk sizing or a staged order's money notes show it, and otherwise does
  // not render again for it.
  const liveEquity = useTerminal((s) => (mode === "RISK_PCT" || mine ? s.account?.equity ?? 0 : 0));
  const equity = bt ? figures?.equity ?? 0 : liveEquity;
  const tick = (): Tick | undefined => currentQuote(symbol);

  const volumeFor = (side: Side, act: OrderAction, entry: number, sl: number) =>
    computeVolume({ oneClick, mode, volumeText, riskText, action: act, side, entry, sl, equity, tick: tick(), info });

  const volume = mine ? volumeFor(mine.side, mine.action, mine.entry, mine.sl) : volumeFor("BUY", action, num(entryText), num(slText));

  // A staged order's volume follows the sizing.
  useEffect(() => {
    if (mine && mine.volume !== volume) useTrading.getState().updateStagedOrder({ volume });
  }, [mine, volume]);

  // The fields show the staged order's prices from the render that stages or moves it (a press,
  // a type change, its lines dragged on the chart): what the user typed while it matches, else
  // the staged price. An effect alone fills them a render later: the order would show for a
  // moment beside a stop-loss and take-profit that read "Not set".
  const shownPrice = (v: number, text: string) => (num(text) === v ? text : v > 0 ? v.toFixed(prec.digits) : "");
  const shownEntry = mine ? shownPrice(mine.entry, entryText) : entryText;
  const shownSl = mine ? shownPrice(mine.sl, slText) : slText;
  const shownTp = mine ? shownPrice(mine.tp, tpText) : tpText;

  // The typed texts follow, so that editing goes on from what the fields show.
  useEffect(() => {
    if (!mine) return;
    setEntryText(shownEntry);
    setSlText(shownSl);
    setTpText(shownTp);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mine?.entry, mine?.sl, mine?.tp]);

  // The fields showed a cancelled order's prices, not ones the user typed:
  // kept, the next Buy or Sell would take them as its stops, whatever its side.
  // Cleared while rendering, so that the fields never show the cancelled
  // prices next to a ticket that no longer has the order.
  const cancels = useTrading((s) => s.stagedCancels);
  const [seenCancels, setSeenCancels] = useState(cancels);
  if (seenCancels !== cancels) {
    setSeenCancels(cancels);
    setEntryText("");
    setSlText("");
    setTpText("");
  }

  // A new symbol starts with empty prices.
  const firstSymbol = useRef(symbol);
  useEffect(() => {
    if (firstSymbol.current === symbol) return;
    firstSymbol.current = symbol;
    setEntryText("");
    setSlText("");
    setTpText("");
    setMessage(null);
  }, [symbol]);

  // Drafts from the chart (position drawings, the action menu).
  const lastNonce = useRef<number | null>(null);
  useEffect(() => {
    if (!draft || draft.symbol !== symbol || draft.nonce === lastNonce.current) return;
    lastNonce.current = draft.nonce;
    setStoredOneClick(false);
    writeText(TICKET_MODE_KEY, "REGULAR");
    useTrading.getState().clearStagedOrder();
    setMessage(null);
    setAction(draft.action);
    if (draft.stage && draft.action !== "MARKET") {
      const entry = roundTo(draft.entryPrice, prec.digits);
      const stops = defaultStops(draft.side, entry, seedDistance(bars ?? [], prec), prec.digits, spreadOf(tick()));
      useTrading.getState().stageOrder({
        symbol,
        side: draft.side,
        action: draft.action,
        entry,
        sl: stops.sl,
        tp: stops.tp,
        volume: volumeFor(draft.side, draft.action, entry, stops.sl),
        remote: false,
      });
      setEntryText("");
      setSlText("");
      setTpText("");
      return;
    }
    setEntryText(draft.action === "MARKET" || !(draft.entryPrice > 0) ? "" : draft.entryPrice.toFixed(prec.digits));
    setSlText(draft.sl > 0 ? draft.sl.toFixed(prec.digits) : "");
    setTpText(draft.tp > 0 ? draft.tp.toFixed(prec.digits) : "");
    if (mode === "LOTS") setMode("RISK_PCT");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft, symbol]);

  const restrictionOf = (side: Side) => (bt ? null : restriction(info, side));
  const sellBlock = restrictionOf("SELL");
  const buyBlock = restrictionOf("BUY");
  const notice = restrictionNotice(sellBlock, buyBlock);

  const setForm = (one: boolean) => {
    setStoredOneClick(one);
    writeText(TICKET_MODE_KEY, one ? "ONE_CLICK" : "REGULAR");
    setMessage(null);
    setHint(null);
    if (one) useTrading.getState().cancelStagedOrder();
  };

  const editPrice = (field: "entry" | "sl" | "tp", text: string) => {
    ({ entry: setEntryText, sl: setSlText, tp: setTpText })[field](text);
    if (mine) useTrading.getState().updateStagedOrder({ [field]: num(text) });
  };

  const changeType = (next: OrderAction) => {
    setAction(next);
    if (!mine) return;
    const t = tick();
    if (!t) {
      useTrading.getState().updateStagedOrder({ action: next });
      return;
    }
    const d = seedDistance(bars ?? [], prec);
    const entry = next === "MARKET" ? 0 : defaultPendingEntry(mine.side, next, t, d, prec.digits);
    const from = mine.action === "MARKET" ? sidePrice(t, mine.side) : mine.entry;
    const to = next === "MARKET" ? sidePrice(t, mine.side) : entry;
    useTrading.getState().updateStagedOrder({ action: next, entry, ...shiftStops(mine.sl, mine.tp, from, to, prec.digits) });
  };

  const send = async (o: { side: Side; action: OrderAction; entry: number; sl: number; tp: number; volume: number }): Promise<boolean> => {
    const command = orderSend({ symbol, ...o });
    const id = command.requestId as string;
    setSending(true);
    setAckId(id);
    try {
      await terminal.getState().sendCommand(command);
    } catch (err) {
      setMessage(sendFailureText(errorText(err)));
      return false;
    } finally {
      setSending(false);
    }
    const ack = terminal.getState().lastAck;
    if (ack && ack.requestId === id && !ack.success && ack.retcode === -1) {
      setMessage(sendFailureText(ack.errorMessage ?? ""));
      return false;
    }
    setMessage(null);
    return true;
  };

  const press = async (side: Side) => {
    setMessage(null);
    const t = tick();
    if (oneClick) {
      const block = restrictionOf(side);
      if (block) return setMessage(block);
      const v = volumeFor(side, "MARKET", 0, 0);
      if (!(v > 0)) return setMessage("Enter a volume greater than 0.");
      await send({ side, action: "MARKET", entry: 0, sl: 0, tp: 0, volume: v });
      return;
    }
    if (!t) return setMessage(bt ? `The backtest has no ${symbol} price yet.` : `No live price for ${symbol} yet.`);
    const d = seedDistance(bars ?? [], prec);
    const entry = action === "MARKET" ? 0 : num(entryText) || defaultPendingEntry(side, action, t, d, prec.digits);
    const ref = action === "MARKET" ? sidePrice(t, side) : entry;
    const stops = defaultStops(side, ref, d, prec.digits, spreadOf(t));
    const sl = num(slText) || stops.sl;
    const tp = num(tpText) || stops.tp;
    useTrading.getState().stageOrder({ symbol, side, action, entry, sl, tp, volume: volumeFor(side, action, entry, sl), remote: false });
    setHint("Buy / Sell places the order on the chart. Drag its SL and TP, then confirm.");
  };

  const confirm = async () => {
    if (!mine) return;
    const v = volumeFor(mine.side, mine.action, mine.entry, mine.sl);
    const err = preSendCheck({ ...mine, volume: v, mode, tick: tick(), restriction: restrictionOf(mine.side) });
    if (err) return setMessage(err);
    const ok = await send({ side: mine.side, action: mine.action, entry: mine.entry, sl: mine.sl, tp: mine.tp, volume: v });
    if (ok) {
      useTrading.getState().clearStagedOrder();
      setEntryText("");
      setSlText("");
      setTpText("");
      setHint(null);
    }
  };

  const fallbackPrice = () => {
    const t = tick();
    if (!t) return 0;
    return mine ? sidePrice(t, mine.side) : (t.bid + t.ask) / 2;
  };

  const moneyNote = (price: number) => {
    if (!mine || !(price > 0) || !info) return null;
    const entry = mine.action === "MARKET" ? sidePrice(tick(), mine.side) : mine.entry;
    if (!(entry > 0)) return null;
    const m = moneyAt(mine.side, entry, price, mine.volume, info.tickSize, info.tickValue);
    return m;
  };
  const slMoney = moneyNote(mine?.sl ?? 0);
  const tpMoney = moneyNote(mine?.tp ?? 0);
  const rr = rewardRiskText(tpMoney, slMoney);

  // A send refused before it reached the terminal is already the ticket's message, with the way out; it shows once.
  const refusedHere = lastAck !== null && !lastAck.success && lastAck.retcode === -1;
  const ack = lastAck && lastAck.requestId === ackId && !refusedHere ? lastAck : null;
  const disabled = locked || sending;

  // In backtest mode the ticket trades the backtest account, and only its symbol.
  if (bt && (!btAccount || btAccount.spec.symbol !== symbol)) {
    return (
      <div className="vx-ticket" data-testid="order-ticket">
        <div className="vx-row">
          <b>{symbol}</b>
          <span className="vx-badge">Backtest</span>
        </div>
        <p className="vx-hint" data-testid="ticket-backtest-note">
          {replaySymbol && replaySymbol !== symbol
            ? `Backtest mode is on and replays ${replaySymbol}. Trade it on the main chart; the live account is not traded until you switch back to Live.`
            : "Backtest mode is on. Pick where the replay starts on the main chart to open the backtest account."}
        </p>
      </div>
    );
  }

  return (
    <div className="vx-ticket" data-testid="order-ticket">
      {figures && (
        <dl className="vx-bt-figures" data-testid="ticket-backtest-account">
          <dt>Balance</dt>
          <dd>${figures.balance.toFixed(2)}</dd>
          <dt>Equity</dt>
          <dd>${figures.equity.toFixed(2)}</dd>
          <dt>Open P/L</dt>
          <dd className={figures.openPl < 0 ? "vx-neg" : "vx-pos"}>
            {figures.openPl < 0 ? "-" : "+"}${Math.abs(figures.openPl).toFixed(2)}
          </dd>
        </dl>
      )}
      {bt && <RuleWarnings />}
      <div className="vx-seg" role="group" aria-label="Ticket form">
        <button type="button" aria-pressed={!oneClick} onClick={() => setForm(false)}>
          Regular form
        </button>
        <button type="button" aria-pressed={oneClick} disabled={requireSl} title={requireSl ? ONE_CLICK_OFF : undefined} onClick={() => setForm(true)}>
          One-click
        </button>
      </div>
      {storedOneClick && requireSl && <p className="vx-hint">One-click is off while Risk Guard requires a stop-loss on every trade.</p>}
      {notice && (
        <p className="vx-ticket-notice" role="note">
          {notice}
        </p>
      )}
      <Quotes symbol={symbol} digits={prec.digits} backtest={bt} onSide={(side) => void press(side)} disabled={disabled} sellBlock={sellBlock} buyBlock={buyBlock} />
      {oneClick ? (
        <>
          <label className="vx-field">
            <span>Volume (Lots)</span>
            <input
              className="vx-input"
              type="number"
              aria-label="Volume (Lots)"
              step={info?.volumeStep ?? 0.01}
              min={info?.volumeMin ?? 0.01}
              value={volumeText}
              onChange={(e) => setVolumeText(e.target.value)}
            />
          </label>
          <p className="vx-hint">Buy and Sell fill at market at once, without SL or TP.</p>
        </>
      ) : (
        <>
          <label className="vx-field">
            <span>Order type</span>
            <select aria-label="Order type" value={mine?.action ?? action} onChange={(e) => changeType(e.target.value as OrderAction)}>
              {TYPES.map((t) => (
                <option key={t.action} value={t.action}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <div className="vx-seg" role="group" aria-label="Sizing">
            {SIZING.map((s) => (
              <button key={s.mode} type="button" aria-pressed={mode === s.mode} onClick={() => setMode(s.mode)}>
                {s.label}
              </button>
            ))}
          </div>
          {mode === "LOTS" ? (
            <label className="vx-field">
              <span>Volume</span>
              <input className="vx-input" aria-label="Volume" value={volumeText} onChange={(e) => setVolumeText(e.target.value)} />
            </label>
          ) : (
            <label className="vx-field">
              <span>{mode === "RISK_PCT" ? "Risk %" : "Risk $"}</span>
              <input className="vx-input" aria-label={mode === "RISK_PCT" ? "Risk %" : "Risk $"} value={riskText} onChange={(e) => setRiskText(e.target.value)} />
            </label>
          )}
          {(mine ? mine.action : action) !== "MARKET" && (
            <PriceField label="Entry" value={shownEntry} onChange={(t) => editPrice("entry", t)} precision={prec} currentPrice={fallbackPrice} />
          )}
          <PriceField
            label="Stop-loss"
            value={shownSl}
            onChange={(t) => editPrice("sl", t)}
            precision={prec}
            currentPrice={fallbackPrice}
            note={slMoney !== null && <span className="vx-neg" data-testid="sl-money">{moneyText(slMoney, equity)}</span>}
          />
          <PriceField
            label="Take-profit"
            value={shownTp}
            onChange={(t) => editPrice("tp", t)}
            precision={prec}
            currentPrice={fallbackPrice}
            note={tpMoney !== null && <span className="vx-pos" data-testid="tp-money">{moneyText(tpMoney, equity)}</span>}
          />
          {rr && <p className="vx-hint">{rr}</p>}
          <p className="vx-hint" data-testid="calculated-volume">
            Calculated Volume: {volume.toFixed(2)} lots{(mine ? mine.sl : num(slText)) > 0 ? "" : " (set a stop-loss)"}
          </p>
          {mine ? (
            <div className="vx-staged" data-testid="staged-banner">
              <b>
                {mine.side} {mine.action} · {mine.volume.toFixed(2)} lots
              </b>
              <span>Drag the lines on the chart or edit below, then confirm.</span>
              <div className="vx-row">
                <button type="button" className="vx-btn" onClick={() => useTrading.getState().cancelStagedOrder()}>
                  Cancel
                </button>
                <button type="button" className={`vx-btn ${mine.side === "BUY" ? "vx-btn-buy" : "vx-btn-sell"}`} disabled={disabled} onClick={() => void confirm()}>
                  Confirm {mine.side} {volume.toFixed(2)}
                </button>
              </div>
            </div>
          ) : (
            hint && <p className="vx-hint">{hint}</p>
          )}
        </>
      )}
      {(message || ack) && (
        <div className="vx-ticket-feedback">
          {message && (
            <p className="vx-message vx-message-error" role="alert" data-testid="ticket-message">
              {message}
            </p>
          )}
          {ack && (
            <p className={`vx-ack ${ack.success ? "vx-ack-ok" : "vx-ack-bad"}`} role="status" data-testid="ticket-ack">
              {ackText(ack)}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

/** SELL and BUY with the live bid and ask, updated per tick without a React render. */
function Quotes(props: { symbol: string; digits: number; backtest: boolean; disabled: boolean; sellBlock: string | null; buyBlock: string | null; onSide(side: Side): void }) {
  const bid = useRef<HTMLSpanElement>(null);
  const ask = useRef<HTMLSpanElement>(null);
  const spread = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (bid.current) bid.current.textContent = "---";
    if (ask.current) ask.current.textContent = "---";
    if (spread.current) spread.current.textContent = "-- pts";
    const show = (t: Tick) => {
      if (bid.current) bid.current.textContent = t.bid.toFixed(props.digits);
      if (ask.current) ask.current.textContent = t.ask.toFixed(props.digits);
      if (spread.current) spread.current.textContent = `${t.spread} pts`;
    };
    if (props.backtest) {
      // The backtest's bid and ask move with the replay.
      const update = () => {
        const q = currentQuote(props.symbol);
        if (q) show(q);
      };
      update();
      return backtest.subscribe(update);
    }
    return terminal.ticks.listen(props.symbol, show);
  }, [props.symbol, props.digits, props.backtest]);
  return (
    <div className="vx-quotes">
      <button
        type="button"
        className="vx-quote vx-quote-sell"
        disabled={props.disabled || props.sellBlock !== null}
        title={props.sellBlock ?? undefined}
        onClick={() => props.onSide("SELL")}
      >
        SELL <span ref={bid}>---</span>
      </button>
      <span className="vx-badge" ref={spread} data-testid="spread">
        -- pts
      </span>
      <button
        type="button"
        className="vx-quote vx-quote-buy"
        disabled={props.disabled || props.buyBlock !== null}
        title={props.buyBlock ?? undefined}
        onClick={() => props.onSide("BUY")}
      >
        BUY <span ref={ask}>---</span>
      </button>
    </div>
  );
}
