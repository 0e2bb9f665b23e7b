// The replay of the main window: it loads the chart's history and the
// one-minute bars around a starting point, plays them forward on a timer,
// steps, and loads ahead while it plays. Late answers of an older load are
// dropped by the session number; a load ahead never runs twice at once.
import type { Bar, Timeframe } from "../contract/types";
import { mergeBarLists } from "../contract/rates";
import { errorText } from "../shell";
import {
  DEFAULT_SPEED,
  LOAD_AHEAD_BARS,
  LOAD_AHEAD_M1_SEC,
  M1_PAGE_SEC,
  REFRESH_EVERY_BARS,
  TICK_MS,
  advance,
  closedCount,
  frameAt,
  horizonOf,
  lastAtOrBefore,
  startAt,
  stepOf,
  stepTarget,
  tickSeconds,
  visibleBars,
  type Frame,
  type ReplayData,
} from "./replay";

export type ReplayPhase = "off" | "picking" | "loading" | "ready" | "ended";

export interface ReplayState {
  phase: ReplayPhase;
  playing: boolean;
  speed: number;
  cursor: number | null;
  runId: number;
  symbol: string | null;
  timeframe: Timeframe | null;
  visible: Bar[];
  note: string | null;
  error: string | null;
}

export const initialReplayState = (): ReplayState => ({
  phase: "off",
  playing: false,
  speed: DEFAULT_SPEED,
  cursor: null,
  runId: 0,
  symbol: null,
  timeframe: null,
  visible: [],
  note: null,
  error: null,
});

export const NEED_MT5 = "Connect MT5 to load replay history.";
export const DISCONNECTED_WHILE_LOADING = "MT5 disconnected while replay history was loading.";
export const REACHED_PRESENT = "Reached the present.";
export const LOADING_MORE = "Loading more history…";
const PAGE = 3000;
const EARLIER_M1_PAGES = 15;

export interface EngineDeps {
  /** The page of bars before `before` (seconds). */
  page(symbol: string, timeframe: Timeframe, before: number, signal: AbortSignal): Promise<Bar[]>;
  connected(): boolean;
  /** Every change of the replay's state. */
  publish(patch: Partial<ReplayState>): void;
  /** Bars as they close during play, and the bar forming at the cursor. */
  onBars?(closed: readonly Bar[], forming: Bar | null): void;
  /** The cursor moved (the account processes the market up to it). */
  onAdvance?(cursor: number): void;
  nowMs?(): number;
}

class Cancelled extends Error {}

/** Joins a page of newer bars onto a long list: only the overlapping tail is merged, so a year of one-minute bars stays cheap. */
export function appendNewer(held: readonly Bar[], page: readonly Bar[]): Bar[] {
  if (page.length === 0) return held as Bar[];
  const from = lastAtOrBefore(held, page[0].time - 1) + 1;
  if (from === 0) return mergeBarLists(held as Bar[], page as Bar[]);
  return held.slice(0, from).concat(mergeBarLists(held.slice(from), page as Bar[]));
}

export class ReplayEngine {
  private session = 0;
  private abort: AbortController | null = null;
  private symbol = "";
  private timeframe: Timeframe = "M1";
  private data: ReplayData = { bars: [], step: 60, m1: [], m1From: null, m1Until: null };
  private barsComplete = false;
  private m1Complete = false;
  private loadingBars = false;
  private loadingM1 = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private lastTick = 0;
  private published = 0;
  private refreshed = 0;
  cursor: number | null = null;
  phase: ReplayPhase = "off";
  speed = DEFAULT_SPEED;
  runId = 0;

  constructor(private readonly deps: EngineDeps) {}

  private now() {
    return this.deps.nowMs?.() ?? Date.now();
  }

  /** What the replay holds now (the account reads it). */
  get replayData(): ReplayData {
    return this.data;
  }

  get frame(): Frame | null {
    return this.cursor === null ? null : frameAt(this.data, this.cursor);
  }

  get replaySymbol() {
    return this.symbol;
  }

  get replayTimeframe() {
    return this.timeframe;
  }

  private stopTimer() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private cancel() {
    this.session += 1;
    this.abort?.abort();
    this.abort = null;
    this.loadingBars = false;
    this.loadingM1 = false;
  }

  openPicker(): string | null {
    if (!this.deps.connected()) {
      this.deps.publish({ error: NEED_MT5 });
      return NEED_MT5;
    }
    this.stopTimer();
    this.phase = "picking";
    this.deps.publish({ phase: "picking", playing: false, error: null, note: null });
    return null;
  }

  /** A candle clicked while picking. */
  startAtBar(symbol: string, timeframe: Timeframe, time: number) {
    return this.load(symbol, timeframe, time);
  }

  /** The start of a picked day (00:00 on the bars' clock). */
  startAtTime(symbol: string, timeframe: Timeframe, daySec: number) {
    return this.load(symbol, timeframe, daySec - 1);
  }

  /** Continues a stored session where it stopped. */
  resumeAt(symbol: string, timeframe: Timeframe, cursor: number) {
    return this.load(symbol, timeframe, cursor - 1, cursor);
  }

  private page(tf: Timeframe, before: number, session: number): Promise<Bar[]> {
    if (!this.deps.connected()) return Promise.reject(new Error(NEED_MT5));
    return this.deps.page(this.symbol, tf, before, this.abort!.signal).then((bars) => {
      if (session !== this.session) throw new Cancelled();
      return bars;
    });
  }

  /** Loads a replay at `t`; resolves with the error shown, or null once ready (or cancelled). */
  async load(symbol: string, timeframe: Timeframe, t: number, exactCursor?: number): Promise<string | null> {
    this.stopTimer();
    this.cancel();
    const session = this.session;
    this.abort = new AbortController();
    this.symbol = symbol;
    this.timeframe = timeframe;
    const step = stepOf(timeframe);
    this.data = { bars: [], step, m1: [], m1From: null, m1Until: timeframe === "M1" ? null : t };
    this.barsComplete = false;
    this.m1Complete = timeframe === "M1";
    this.runId += 1;
    this.phase = "loading";
    this.cursor = null;
    this.deps.publish({
      phase: "loading",
      playing: false,
      runId: this.runId,
      symbol,
      timeframe,
      cursor: null,
      visible: [],
      error: null,
      note: `Loading ${symbol} ${timeframe} history…`,
    });
    const noHistory = `MT5 has no ${timeframe} history of ${symbol} at that date.`;
    try {
      const before = await this.page(timeframe, t + 1, session);
      if (before.length === 0) throw new Error(noHistory);
      let bars = mergeBarLists([], before);
      const newest = bars[bars.length - 1].time;
      const after = await this.page(timeframe, newest + PAGE * step + 1, session);
      const merged = mergeBarLists(bars, after);
      if (merged.length === bars.length) this.barsComplete = true;
      bars = merged;
      this.data = { ...this.data, bars };
      let start = startAt(bars, step, t);
      if (start === null) throw new Error(noHistory);
      // A resumed or reloaded replay goes on from exactly where it stood, even inside a bar.
      if (exactCursor !== undefined) start = exactCursor;
      if (timeframe !== "M1") {
        this.deps.publish({ note: `Loading ${symbol} 1-minute bars…` });
        let m1 = mergeBarLists([], await this.page("M1", start + PAGE * 60 + 1, session));
        const holding = bars[Math.max(0, lastAtOrBefore(bars, start))].time;
        for (let n = 0; n < EARLIER_M1_PAGES && m1.length > 0 && m1[0].time > holding; n++) {
          const older = await this.page("M1", m1[0].time, session);
          if (older.length === 0) break;
          m1 = mergeBarLists(older, m1);
        }
        if (m1.length > 0 && m1[m1.length - 1].time + 60 >= start) {
          this.data = { ...this.data, m1, m1From: m1[0].time, m1Until: m1[m1.length - 1].time + 60 };
        } else {
          this.data = { ...this.data, m1: [], m1From: null, m1Until: null };
          this.m1Complete = true;
        }
      }
      this.cursor = start;
      this.phase = "ready";
      this.showFrame({ phase: "ready", note: null });
      return null;
    } catch (err) {
      if (err instanceof Cancelled || session !== this.session) return null;
      const error = errorText(err);
      this.reset();
      this.deps.publish({ ...this.offState(), error });
      return error;
    }
  }

  private offState(): Partial<ReplayState> {
    return { phase: "off", playing: false, cursor: null, symbol: null, timeframe: null, visible: [], note: null };
  }

  private reset() {
    this.stopTimer();
    this.cancel();
    this.phase = "off";
    this.cursor = null;
    this.data = { bars: [], step: 60, m1: [], m1From: null, m1Until: null };
  }

  /** Sets the frame at the cursor and publishes the full visible list. */
  private showFrame(extra: Partial<ReplayState> = {}) {
    const c = this.cursor!;
    const f = frameAt(this.data, c);
    this.published = f.closed;
    this.refreshed = f.closed;
    this.deps.onAdvance?.(c);
    this.deps.publish({ cursor: c, visible: visibleBars(this.data, f), ...extra });
  }

  private everythingLoaded() {
    return !this.loadingBars && !this.loadingM1 && this.barsComplete && this.m1Complete;
  }

  play() {
    if (this.phase !== "ready" || this.timer !== null) return;
    this.lastTick = this.now();
    this.timer = setInterval(() => this.tick(), TICK_MS);
    this.deps.publish({ playing: true });
  }

  pause() {
    const was = this.timer !== null;
    this.stopTimer();
    if (this.cursor !== null && this.phase !== "off") this.showFrame({ playing: false });
    else if (was) this.deps.publish({ playing: false });
  }

  setSpeed(speed: number) {
    this.speed = speed;
    this.deps.publish({ speed });
  }

  /** One play tick: the cursor moves by the elapsed time at the chosen speed. */
  tick() {
    if (this.cursor === null || this.phase !== "ready") return;
    const now = this.now();
    const elapsed = now - this.lastTick;
    this.lastTick = now;
    const horizon = horizonOf(this.data);
    const next = advance(this.data, this.cursor, tickSeconds(elapsed, this.speed, this.data.step));
    this.cursor = next;
    if (next >= horizon && this.everythingLoaded()) return this.end();
    const f = frameAt(this.data, next);
    if (this.deps.onBars) {
      const closed = f.closed > this.published ? this.data.bars.slice(this.published, f.closed) : [];
      this.deps.onBars(closed, f.forming);
    }
    this.published = f.closed;
    this.deps.onAdvance?.(next);
    if (f.closed - this.refreshed >= REFRESH_EVERY_BARS) {
      this.refreshed = f.closed;
      this.deps.publish({ cursor: next, visible: visibleBars(this.data, f) });
    } else this.deps.publish({ cursor: next });
    this.loadAhead();
  }

  private end() {
    this.stopTimer();
    this.cursor = horizonOf(this.data);
    this.phase = "ended";
    this.showFrame({ phase: "ended", playing: false, note: REACHED_PRESENT });
  }

  private failPlay(err: unknown) {
    if (err instanceof Cancelled) return;
    this.stopTimer();
    this.deps.publish({ playing: false, error: errorText(err), note: null });
  }

  private loadAhead(): Promise<void> {
    const waits: Promise<void>[] = [];
    const c = this.cursor!;
    const after = this.data.bars.length - closedCount(this.data.bars, this.data.step, c);
    if (after < LOAD_AHEAD_BARS && !this.barsComplete && !this.loadingBars) waits.push(this.moreBars());
    if (this.data.m1Until !== null && !this.m1Complete && !this.loadingM1 && this.data.m1Until - c < LOAD_AHEAD_M1_SEC) waits.push(this.moreM1());
    return Promise.all(waits).then(() => undefined);
  }

  private async moreBars() {
    const session = this.session;
    this.loadingBars = true;
    try {
      const bars = this.data.bars;
      const newest = bars[bars.length - 1].time;
      const page = await this.page(this.timeframe, newest + PAGE * this.data.step + 1, session);
      const merged = appendNewer(bars, page);
      if (merged.length === bars.length) this.barsComplete = true;
      this.data = { ...this.data, bars: merged };
    } catch (err) {
      if (session === this.session) this.failPlay(err);
    } finally {
      if (session === this.session) this.loadingBars = false;
    }
  }

  private async moreM1() {
    const session = this.session;
    this.loadingM1 = true;
    try {
      const until = this.data.m1Until!;
      const page = await this.page("M1", until + M1_PAGE_SEC + 1, session);
      const m1 = appendNewer(this.data.m1, page);
      const newest = m1.length > 0 ? m1[m1.length - 1].time + 60 : until;
      if (newest > until) this.data = { ...this.data, m1, m1Until: newest };
      else {
        const lastBarEnd = horizonOf({ ...this.data, m1Until: null });
        if (until + M1_PAGE_SEC < lastBarEnd) this.data = { ...this.data, m1Until: until + M1_PAGE_SEC };
        else this.m1Complete = true;
      }
    } catch (err) {
      if (session === this.session) this.failPlay(err);
    } finally {
      if (session === this.session) this.loadingM1 = false;
    }
  }

  /** Forward one bar: to the end of the bar holding the cursor, else of the next; beyond the horizon it loads more or ends. */
  async step(): Promise<void> {
    if ((this.phase !== "ready" && this.phase !== "ended") || this.cursor === null) return;
    this.stopTimer();
    for (let attempt = 0; attempt < 2; attempt++) {
      const target = stepTarget(this.data, this.cursor);
      const horizon = horizonOf(this.data);
      if (target !== null && target <= horizon) {
        this.cursor = target;
        this.phase = "ready";
        this.showFrame({ phase: "ready", playing: false, note: null });
        return;
      }
      if (this.everythingLoaded()) return this.end();
      const session = this.session;
      this.deps.publish({ playing: false, note: LOADING_MORE });
      const waits: Promise<void>[] = [];
      if (!this.barsComplete && !this.loadingBars) waits.push(this.moreBars());
      if (!this.m1Complete && !this.loadingM1 && this.data.m1Until !== null) waits.push(this.moreM1());
      await Promise.all(waits);
      if (session !== this.session) return;
      this.deps.publish({ note: null });
    }
  }

  /** Back to the live chart: stops and forgets everything. */
  exit() {
    this.reset();
    this.deps.publish({ ...this.offState(), error: null });
  }

  /** The terminal went away: a load in progress ends the replay with its message. */
  disconnected() {
    if (this.phase === "loading") {
      this.reset();
      this.deps.publish({ ...this.offState(), error: DISCONNECTED_WHILE_LOADING });
    }
  }

  /** The chart's symbol or timeframe changed during a replay: reload at the cursor. */
  chartChanged(symbol: string, timeframe: Timeframe) {
    if ((this.phase === "ready" || this.phase === "ended") && this.cursor !== null && (symbol !== this.symbol || timeframe !== this.timeframe)) {
      return this.load(symbol, timeframe, this.cursor - 1, this.cursor);
    }
    return Promise.resolve(null);
  }

  dispose() {
    this.reset();
  }
}
