// The AI Analyst's state for one window: the chosen model and setup, the
// provider keys as far as they are known, and at most one analysis at a time.
// A newer start or a cancel makes an older run's late updates void.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { KeyValueStore } from "../../contract/storage";
import { isCancelled } from "../../contract/cancel";
import { errorText } from "../../shell";
import {
  keyFormError,
  modelById,
  readAnalystSettings,
  writeAnalystSettings,
  type Model,
  type ProviderId,
  type SetupChoice,
} from "./catalog";
import type { KeyStore } from "./keys";
import { runAnalysis, type AnalysisResult, type RunDeps, type Stage, type TerminalView } from "./run";

export type Status = "idle" | "running" | "done" | "error";

export interface AnalystState {
  open: boolean;
  collapsed: boolean;
  modelId: string | null;
  setup: SetupChoice;
  /** The user asked to see the model list again. */
  choosingModel: boolean;
  /** Keys as read: a text, null for none, absent while not yet read. */
  keys: Partial<Record<ProviderId, string | null>>;
  keyTesting: boolean;
  keyError: string | null;
  status: Status;
  stage: Stage | null;
  result: AnalysisResult | null;
  error: string | null;
}

export interface AnalystActions {
  openPanel(): void;
  close(): void;
  setCollapsed(collapsed: boolean): void;
  chooseModel(id: string): void;
  changeModel(): void;
  setSetup(setup: SetupChoice): void;
  /** Reads the chosen provider's key unless it is known or being read. */
  ensureKey(): void;
  saveKey(raw: string): Promise<void>;
  removeKey(): Promise<void>;
  start(): Promise<void>;
  cancel(): void;
  reset(): void;
}

export type Analyst = AnalystState & AnalystActions;

export interface AnalystDeps {
  keys: KeyStore;
  storage?: KeyValueStore;
  run: RunDeps;
  terminal: () => TerminalView;
  testKey: (model: Model, key: string) => Promise<void>;
}

export function chosenModel(s: Pick<AnalystState, "modelId">): Model | undefined {
  return modelById(s.modelId);
}

export function createAnalystStore(deps: AnalystDeps): StoreApi<Analyst> {
  const settings = readAnalystSettings(deps.storage);
  let controller: AbortController | null = null;
  let runId = 0;
  const reading = new Set<ProviderId>();

  return createStore<Analyst>()((set, get) => {
    const save = () => writeAnalystSettings({ modelId: get().modelId, setup: get().setup }, deps.storage);
    const setKey = (p: ProviderId, key: string | null) => set({ keys: { ...get().keys, [p]: key } });

    const stopRun = () => {
      runId++;
      controller?.abort();
      controller = null;
    };

    return {
      open: false,
      collapsed: false,
      modelId: settings.modelId,
      setup: settings.setup,
      choosingModel: false,
      keys: {},
      keyTesting: false,
      keyError: null,
      status: "idle",
      stage: null,
      result: null,
      error: null,

      openPanel: () => set({ open: true, collapsed: false }),
      close: () => set({ open: false }),
      setCollapsed: (collapsed) => set({ collapsed }),

      chooseModel(id) {
        if (!modelById(id)) return;
        set({ modelId: id, choosingModel: false, keyError: null });
        save();
        get().ensureKey();
      },
      changeModel: () => set({ choosingModel: true }),
      setSetup(setup) {
        set({ setup });
        save();
      },

      ensureKey() {
        const model = chosenModel(get());
        if (!model) return;
        const p = model.provider;
        if (get().keys[p] !== undefined || reading.has(p)) return;
        reading.add(p);
        deps.keys
          .get(p)
          .catch(() => null)
          .then((key) => {
            reading.delete(p);
            setKey(p, key);
          });
      },

      async saveKey(raw) {
        const model = chosenModel(get());
        if (!model || get().keyTesting) return;
        const key = raw.trim();
        const formError = keyFormError(model.provider, key);
        if (formError) {
          set({ keyError: formError });
          return;
        }
        set({ keyTesting: true, keyError: null });
        try {
          // Never store a key the provider has not accepted.
          await deps.testKey(model, key);
          await deps.keys.set(model.provider, key);
          setKey(model.provider, key);
          set({ keyTesting: false });
        } catch (err) {
          set({ keyTesting: false, keyError: errorText(err) });
        }
      },

      async removeKey() {
        const model = chosenModel(get());
        if (!model) return;
        try {
          await deps.keys.remove(model.provider);
        } catch {
          // The panel forgets the key either way; the key form asks for a new one.
        }
        setKey(model.provider, null);
      },

      async start() {
        stopRun();
        const mine = ++runId;
        const ctl = new AbortController();
        controller = ctl;
        set({ status: "running", stage: null, error: null });
        const s = get();
        const model = chosenModel(s);
        const key = model ? (s.keys[model.provider] ?? null) : null;
        try {
          const result = await runAnalysis(
            { model, key, setup: s.setup, terminal: deps.terminal() },
            deps.run,
            (stage) => {
              if (mine === runId) set({ stage });
            },
            ctl.signal,
          );
          if (mine !== runId) return;
          controller = null;
          set({ status: "done", stage: null, result });
        } catch (err) {
          if (mine !== runId) return;
          controller = null;
          if (isCancelled(err)) {
            set({ status: get().result ? "done" : "idle", stage: null });
            return;
          }
          set({ status: "error", stage: null, error: errorText(err) });
        }
      },

      cancel() {
        if (get().status !== "running") return;
        stopRun();
        set({ status: get().result ? "done" : "idle", stage: null });
      },

      reset() {
        stopRun();
        set({ status: "idle", stage: null, result: null, error: null });
      },
    };
  });
}
