// Backtest mode of one window. The main window owns the replay, the account
// and the running session; every other window mirrors them from the main
// window's snapshots and passes its commands there.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { Bar, BridgeCommand, SymbolInfo, Timeframe } from "../contract/types";
import { readJson, writeJson, type KeyValueStore } from "../contract/storage";
import {
  NO_ACCOUNT,
  SETTINGS_KEY,
  normaliseSettings,
  openAccount,
  processBars,
  runAccountCommand,
  specOf,
  type BacktestAccount,
  type BacktestSettings,
} from "./account";
import { ReplayEngine, initialReplayState, type ReplayState } from "./engine";
import { barsToProcess, currentClose, frameAt, processedStart } from "./replay";
import { RULES_KEY, mergeRules, modifyWarnings, normaliseRules, orderWarnings, type RulesPatch, type SessionRules } from "./rules";
import {
  cloudSummary,
  hasAnything,
  markUploaded,
  migrateOldSessions,
  newSessionId,
  readSession,
  readSessionList,
  rebuildUploaded,
  removeSession,
  saveSession,
  storageKeys,
  uploadForm,
  type SessionSummary,
  type StoredSession,
} from "./sessions";
import { backtestText, is404 } from "../contract/unavailable";
import { errorText } from "../shell";

export const CHANNEL = "vantorix:backtest";
export const SNAPSHOT_EVERY_MS = 120;
export const REMOTE_TIMEOUT_MS = 5000;
export const SAVE_EVERY_MS = 10_000;
export const NO_ANSWER = "The main window did not answer. Is the backtest still running?";
export const NO_CHANNEL = "This window cannot reach the backtest.";
export const REFUSED = "The backtest refused that.";

export interface RunningSession {
  id: string;
  runId: number;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
}

export interface Warnings {
  list: string[];
  at: number;
}

export interface Snapshot {
  mode: { active: boolean; phase: ReplayState["phase"]; symbol: string | null; timeframe: Timeframe | null; cursor: number | null };
  session: RunningSession | null;
  account: BacktestAccount | null;
  error: string | null;
  warnings: Warnings | null;
  settings: BacktestSettings;
  rules: SessionRules;
}

export interface BacktestState {
  replay: ReplayState;
  account: BacktestAccount | null;
  session: RunningSession | null;
  processedUntil: number;
  warnings: Warnings | null;
  dismissedAt: number | null;
  settings: BacktestSettings;
  rules: SessionRules;
  sessions: SessionSummary[];
  error: string | null;
  /** Mirrors a main window (all windows but the main one). */
  mirrored: boolean;
  /** The cloud's sessions, as the list last read. */
  cloudSessions: SessionSummary[];
  upload: { state: "idle" | "saving" | "error"; error: string | null };

  openPicker(): void;
  startAtBar(time: number): Promise<string | null>;
  startAtTime(daySec: number): Promise<string | null>;
  play(): void;
  pause(): void;
  step(): Promise<void>;
  setSpeed(speed: number): void;
  exit(): void;
  dismissError(): void;
  dismissWarnings(): void;
  runCommand(cmd: BridgeCommand): Promise<string | null>;
  setSettings(patch: Partial<BacktestSettings>): void;
  setRules(patch: RulesPatch): void;
  resumeSession(id: string): Promise<string | null>;
  deleteSession(id: string): Promise<string | null>;
  /** Stores the running session now (the periodic save and the window's unload). */
  saveNow(): void;
  /** The symbol's data came: an account waiting for it opens. */
  symbolInfoArrived(): void;
  /** Uploads the sessions changed since their last upload (main window, signed in). */
  syncSessions(): Promise<void>;
  /** Reads the cloud's list of sessions (an empty list on failure). */
  refreshCloudList(): Promise<void>;
  /** A session for its report: this computer's, else the cloud's; or the text why not. */
  loadSession(id: string): Promise<StoredSession | string>;
}

export type BarListener = (closed: readonly Bar[], forming: Bar | null) => void;

export type BacktestStore = StoreApi<BacktestState> & {
  engine: ReplayEngine | null;
  /** Bars as they close during play, and the forming bar (the replay chart draws them one by one). */
  onBars(fn: BarListener): () => void;
  dispose(): void;
};

export interface ChannelLike {
  postMessage(msg: unknown): void;
  addEventListener(type: "message", fn: (e: { data: unknown }) => void): void;
  close(): void;
}

export interface BacktestDeps {
  main: boolean;
  /** The chart the replay runs on (the main window's). */
  chart(): { symbol: string; timeframe: Timeframe };
  symbolInfo(symbol: string): SymbolInfo | undefined;
  page(symbol: string, timeframe: Timeframe, before: number, signal: AbortSignal): Promise<Bar[]>;
  connected(): boolean;
  /** Moves the main chart to a session's instrument before it resumes. */
  showChart?(symbol: string, timeframe: Timeframe): void;
  channel?: () => ChannelLike | null;
  /** The back end's commands (the cloud's backtest commands). */
  invoke?(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  signedIn?(): boolean;
  storage?: KeyValueStore;
  /** The storage's keys, to find sessions left by older forms (the browser's own when left out). */
  keys?(): string[];
  now?(): number;
}

const commandId = (now: number) => `${now.toString(36)}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;

export const isActive = (phase: ReplayState["phase"]) => phase !== "off";

export function createBacktestStore(deps: BacktestDeps): BacktestStore {
  const now = () => deps.now?.() ?? Date.now();
  const storage = deps.storage;
  // The main window moves sessions left by older forms of storage before it lists any.
  if (deps.main) migrateOldSessions(deps.keys ? deps.keys() : storageKeys(), now(), storage);
  let account: BacktestAccount | null = null;
  let pendingResume: { runId: number; symbol: string; id: string } | null = null;
  let saveTimer: ReturnType<typeof setInterval> | null = null;
  let snapshotTimer: ReturnType<typeof setTimeout> | null = null;
  let lastSnapshot = 0;
  const channel = deps.channel ? deps.channel() : typeof BroadcastChannel === "undefined" ? null : (new BroadcastChannel(CHANNEL) as ChannelLike);
  const waiting = new Map<string, (error: string | null) => void>();
  let engineRef: ReplayEngine | null = null;
  const barListeners = new Set<BarListener>();
  // Where the running session stands; kept apart because the replay forgets its cursor when it goes off.
  let sessionCursor: number | null = null;

  const store = createStore<BacktestState>()((set, get) => {
    const publishAccount = () => set({ account: account ? { ...account } : null, error: account?.error ?? null });

    const saveRunning = () => {
      const s = get();
      if (!deps.main || !s.session || !account) return;
      const stored = saveSession(
        {
          id: s.session.id,
          symbol: s.session.symbol,
          timeframe: s.session.timeframe,
          replayFrom: s.session.replayFrom,
          cursor: sessionCursor ?? s.session.replayFrom,
          processedUntil: s.processedUntil,
          account,
          rules: s.rules,
          savedAt: readSession(s.session.id, storage)?.savedAt ?? null,
        },
        now(),
        storage,
      );
      if (stored) set({ sessions: readSessionList(storage) });
    };

    const endSession = () => {
      const s = get();
      if (!s.session) return;
      if (hasAnything(account)) saveRunning();
      account = null;
      sessionCursor = null;
      set({ session: null, account: null, processedUntil: 0, warnings: null, error: null, rules: normaliseRules(readJson(RULES_KEY, storage)) });
      void get().syncSessions();
    };

    const tryOpenAccount = () => {
      const s = get();
      if (!s.session || account || s.replay.cursor === null || !engine) return;
      const info = deps.symbolInfo(s.session.symbol);
      if (!info) return;
      const d = engine.replayData;
      const c = s.replay.cursor;
      account = openAccount(specOf(info), s.settings, currentClose(d, frameAt(d, c)), c);
      set({ processedUntil: processedStart(d, c) });
      publishAccount();
    };

    /** Starts, resumes or ends the running session as the replay changes. */
    const followReplay = () => {
      const r = get().replay;
      const s = get().session;
      if (s && (r.phase === "off" || r.runId !== s.runId || r.symbol !== s.symbol)) endSession();
      if ((r.phase === "ready" || r.phase === "ended") && !get().session && r.symbol && r.timeframe && r.cursor !== null) {
        const resume = pendingResume && pendingResume.runId === r.runId && pendingResume.symbol === r.symbol ? readSession(pendingResume.id, storage) : null;
        pendingResume = null;
        if (resume) {
          account = resume.account;
          set({
            session: { id: resume.id, runId: r.runId, symbol: resume.symbol, timeframe: resume.timeframe, replayFrom: resume.replayFrom },
            processedUntil: resume.processedUntil,
            rules: normaliseRules(resume.rules),
          });
          publishAccount();
        } else {
          set({ session: { id: newSessionId(), runId: r.runId, symbol: r.symbol, timeframe: r.timeframe, replayFrom: r.cursor } });
        }
      }
      tryOpenAccount();
    };

    const advanceAccount = (c: number) => {
      if (!account || !engine) return;
      const d = engine.replayData;
      const before = [account.trades.length, account.positions.length, account.orders.length, account.trades.at(-1), account.positions, account.orders];
      const { bars, until } = barsToProcess(d, get().processedUntil, c);
      processBars(account, bars, currentClose(d, frameAt(d, c)), c);
      set({ processedUntil: until });
      publishAccount();
      const after = [account.trades.length, account.positions.length, account.orders.length, account.trades.at(-1), account.positions, account.orders];
      if (before.some((x, i) => x !== after[i])) saveRunning();
    };

    const engine = deps.main
      ? new ReplayEngine({
          page: deps.page,
          connected: deps.connected,
          publish: (patch) => {
            set({ replay: { ...get().replay, ...patch } });
            followReplay();
            const c = get().replay.cursor;
            if (get().session && c !== null) sessionCursor = c;
          },
          onAdvance: (c) => advanceAccount(c),
          onBars: (closed, forming) => barListeners.forEach((fn) => fn(closed, forming)),
        })
      : null;
    engineRef = engine;

    const fetchCloud = async (id: string): Promise<StoredSession | string> => {
      try {
        const v = await deps.invoke!("cloud_backtest_get", { id });
        const rebuilt = rebuildUploaded(id, v, now());
        if (!rebuilt) return "This session is no longer on this computer.";
        const at = rebuilt.updatedAt;
        return { ...rebuilt, savedAt: at };
      } catch (err) {
        return backtestText(errorText(err));
      }
    };

    const remote = (msg: Record<string, unknown>): Promise<string | null> => {
      if (!channel) return Promise.resolve(NO_CHANNEL);
      const id = commandId(now());
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          waiting.delete(id);
          resolve(NO_ANSWER);
        }, REMOTE_TIMEOUT_MS);
        waiting.set(id, (error) => {
          clearTimeout(timer);
          waiting.delete(id);
          resolve(error);
        });
        channel.postMessage({ ...msg, id });
      });
    };

    return {
      replay: initialReplayState(),
      account: null,
      session: null,
      processedUntil: 0,
      warnings: null,
      dismissedAt: null,
      settings: normaliseSettings(readJson(SETTINGS_KEY, storage)),
      rules: normaliseRules(readJson(RULES_KEY, storage)),
      sessions: readSessionList(storage),
      error: null,
      mirrored: !deps.main,
      cloudSessions: [],
      upload: { state: "idle", error: null },

      openPicker() {
        engine?.openPicker();
      },
      startAtBar(time) {
        if (!engine) return Promise.resolve(null);
        const c = deps.chart();
        return engine.startAtBar(c.symbol, c.timeframe, time);
      },
      startAtTime(daySec) {
        if (!engine) return Promise.resolve(null);
        const c = deps.chart();
        return engine.startAtTime(c.symbol, c.timeframe, daySec);
      },
      play() {
        engine?.play();
      },
      pause() {
        engine?.pause();
      },
      step() {
        return engine ? engine.step() : Promise.resolve();
      },
      setSpeed(speed) {
        engine?.setSpeed(speed);
      },
      exit() {
        engine?.exit();
      },
      dismissError() {
        set({ replay: { ...get().replay, error: null } });
      },
      dismissWarnings() {
        set({ dismissedAt: get().warnings?.at ?? null });
      },

      async runCommand(cmd) {
        if (!deps.main) return remote({ type: "command", cmd });
        if (!account) return NO_ACCOUNT;
        const s = get();
        const warnings =
          cmd.type === "ORDER_SEND" && cmd.symbol === account.spec.symbol
            ? orderWarnings(account, s.rules, account.settings.initialBalance, cmd)
            : cmd.type === "MODIFY_POSITION"
              ? modifyWarnings(account, s.rules, cmd)
              : [];
        const error = runAccountCommand(account, cmd);
        if (!error) set({ warnings: { list: warnings, at: now() } });
        publishAccount();
        if (!error) saveRunning();
        return error;
      },

      setSettings(patch) {
        const settings = normaliseSettings({ ...get().settings, ...patch });
        writeJson(SETTINGS_KEY, settings, storage);
        set({ settings });
        // An account that has done nothing yet opens again with the new settings.
        if (account && !hasAnything(account)) {
          account = null;
          tryOpenAccount();
        }
      },

      setRules(patch) {
        if (!deps.main) {
          if (channel) channel.postMessage({ type: "rules", patch });
          return;
        }
        const rules = mergeRules(get().rules, patch);
        writeJson(RULES_KEY, rules, storage);
        set({ rules });
        saveRunning();
      },

      async resumeSession(id) {
        if (!deps.main || !engine) return "Continue a backtest from the main window.";
        if (get().session?.id === id) return null;
        let stored = readSession(id, storage);
        if (!stored) {
          if (!deps.invoke || !deps.signedIn?.()) return "Sign in to Vantorix Cloud to continue this backtest.";
          const fetched = await fetchCloud(id);
          if (typeof fetched === "string") return fetched;
          stored = saveSession(fetched, fetched.updatedAt, storage);
          if (!stored) return "Replay could not start.";
          set({ sessions: readSessionList(storage) });
        }
        deps.showChart?.(stored.symbol, stored.timeframe);
        pendingResume = { runId: engine.runId + 1, symbol: stored.symbol, id };
        const error = await engine.resumeAt(stored.symbol, stored.timeframe, stored.cursor);
        if (error) {
          pendingResume = null;
          return error;
        }
        return get().replay.phase === "off" ? get().replay.error ?? "Replay could not start." : null;
      },

      saveNow() {
        saveRunning();
      },
      symbolInfoArrived() {
        tryOpenAccount();
      },

      async deleteSession(id) {
        if (get().session?.id === id) return "This session is running. Start or continue another one first.";
        const stored = readSession(id, storage);
        removeSession(id, storage);
        set({ sessions: readSessionList(storage) });
        const inCloud = stored?.savedAt != null || get().cloudSessions.some((c) => c.id === id);
        if (!deps.invoke || !deps.signedIn?.()) return stored?.savedAt != null ? "Deleted on this computer. Sign in to delete the cloud copy too." : null;
        if (!inCloud) return null;
        try {
          await deps.invoke("cloud_backtest_delete", { id });
        } catch (err) {
          const text = errorText(err);
          if (!is404(text)) return backtestText(text);
        }
        set({ cloudSessions: get().cloudSessions.filter((c) => c.id !== id) });
        void get().refreshCloudList();
        return null;
      },

      async syncSessions() {
        if (!deps.main || !deps.invoke || !deps.signedIn?.() || get().upload.state === "saving") return;
        const due = readSessionList(storage)
          .map((x) => readSession(x.id, storage))
          .filter((x): x is StoredSession => x !== null && x.savedAt !== x.updatedAt);
        if (due.length === 0) {
          if (get().upload.state === "error") set({ upload: { state: "idle", error: null } });
          return;
        }
        set({ upload: { state: "saving", error: null } });
        let error: string | null = null;
        let stored = 0;
        for (const s of due) {
          try {
            await deps.invoke("cloud_backtest_save", { id: s.id, session: uploadForm(s) });
            markUploaded(s.id, s.updatedAt, storage);
            stored += 1;
          } catch (err) {
            error = errorText(err);
            if (is404(error)) break;
          }
        }
        set({ sessions: readSessionList(storage), upload: error ? { state: "error", error } : { state: "idle", error: null } });
        if (stored > 0) await get().refreshCloudList();
      },

      async refreshCloudList() {
        if (!deps.invoke || !deps.signedIn?.()) return set({ cloudSessions: [] });
        try {
          const v = await deps.invoke("cloud_backtest_list", {});
          const items = Array.isArray(v) ? v : v && typeof v === "object" && Array.isArray((v as { items?: unknown }).items) ? (v as { items: unknown[] }).items : [];
          set({ cloudSessions: items.map(cloudSummary).filter((x): x is SessionSummary => x !== null) });
        } catch {
          set({ cloudSessions: [] });
        }
      },

      async loadSession(id) {
        const local = readSession(id, storage);
        if (local) return local;
        if (!deps.invoke || !deps.signedIn?.()) return "Sign in to Vantorix Cloud to open this session.";
        return fetchCloud(id);
      },
    };
  }) as BacktestStore;

  store.engine = engineRef;
  store.onBars = (fn) => {
    barListeners.add(fn);
    return () => barListeners.delete(fn);
  };

  // ---- the link between windows ----
  const snapshot = (): Snapshot => {
    const s = store.getState();
    return {
      mode: { active: isActive(s.replay.phase), phase: s.replay.phase, symbol: s.replay.symbol, timeframe: s.replay.timeframe, cursor: s.replay.cursor },
      session: s.session,
      account: s.account,
      error: s.error,
      warnings: s.warnings,
      settings: s.settings,
      rules: s.rules,
    };
  };
  const sendSnapshot = () => {
    snapshotTimer = null;
    lastSnapshot = now();
    channel?.postMessage({ type: "state", snapshot: snapshot() });
  };
  const scheduleSnapshot = () => {
    if (!channel || snapshotTimer !== null) return;
    const wait = lastSnapshot + SNAPSHOT_EVERY_MS - now();
    if (wait <= 0) sendSnapshot();
    else snapshotTimer = setTimeout(sendSnapshot, wait);
  };

  let unsubscribe = () => {};
  if (deps.main) {
    unsubscribe = store.subscribe((s, prev) => {
      if (s.replay.phase !== prev.replay.phase || s.replay.cursor !== prev.replay.cursor || s.session !== prev.session || s.account !== prev.account || s.error !== prev.error || s.warnings !== prev.warnings || s.settings !== prev.settings || s.rules !== prev.rules) {
        scheduleSnapshot();
      }
      const open = (s.account?.positions.length ?? 0) > 0;
      if (open && saveTimer === null) saveTimer = setInterval(() => store.getState().saveNow(), SAVE_EVERY_MS);
      if (!open && saveTimer !== null) {
        clearInterval(saveTimer);
        saveTimer = null;
      }
    });
  }
  channel?.addEventListener("message", (e) => {
    const m = e.data as Record<string, unknown> | null;
    if (!m || typeof m !== "object") return;
    if (deps.main) {
      if (m.type === "hello") sendSnapshot();
      else if (m.type === "command" && typeof m.id === "string" && m.cmd && typeof m.cmd === "object") {
        const id = m.id;
        store
          .getState()
          .runCommand(m.cmd as BridgeCommand)
          .then((error) => channel.postMessage({ type: "result", id, ...(error ? { error } : {}) }))
          .catch(() => channel.postMessage({ type: "result", id, error: REFUSED }));
      } else if (m.type === "rules" && m.patch && typeof m.patch === "object") store.getState().setRules(m.patch as RulesPatch);
    } else if (m.type === "state" && m.snapshot && typeof m.snapshot === "object") {
      const snap = m.snapshot as Snapshot;
      store.setState({
        replay: { ...store.getState().replay, phase: snap.mode.phase, symbol: snap.mode.symbol, timeframe: snap.mode.timeframe, cursor: snap.mode.cursor },
        session: snap.session,
        account: snap.account,
        error: snap.error,
        warnings: snap.warnings,
        settings: snap.settings,
        rules: snap.rules,
      });
    } else if (m.type === "result" && typeof m.id === "string") {
      waiting.get(m.id)?.(typeof m.error === "string" ? m.error : null);
    }
  });
  if (!deps.main) channel?.postMessage({ type: "hello" });

  const onUnload = () => store.getState().saveNow();
  if (deps.main && typeof addEventListener === "function") {
    addEventListener("beforeunload", onUnload);
    addEventListener("pagehide", onUnload);
  }

  store.dispose = () => {
    unsubscribe();
    if (saveTimer !== null) clearInterval(saveTimer);
    if (snapshotTimer !== null) clearTimeout(snapshotTimer);
    store.engine?.dispose();
    channel?.close();
    if (deps.main && typeof removeEventListener === "function") {
      removeEventListener("beforeunload", onUnload);
      removeEventListener("pagehide", onUnload);
    }
  };
  return store;
}
