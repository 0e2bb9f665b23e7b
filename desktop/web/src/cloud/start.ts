// Starts the window's cloud procedures and binds them to the signed-in
// e-mail of the window's cloud view. The main window alone synchronises the
// drawings; every window synchronises the drawing templates for itself.
import { create } from "zustand";
import type { WindowRole } from "../contract/roles";
import type { CloudStatus } from "../contract/types";
import { readJson, writeJson } from "../contract/storage";
import { terminal } from "../app/terminal";
import { useDrawings } from "../drawings/store";
import { DRAWINGS_KEY } from "../drawings/model";
import { TEMPLATES_KEY, readTemplates } from "../drawings/edit";
import { DrawingSync, type DrawingSyncStatus } from "./drawingSync";
import { TemplateSync, type TemplateSyncStatus } from "./templateSync";
import { canonicalJson } from "./fingerprint";

export interface CloudSyncView {
  drawings: DrawingSyncStatus | null;
  templates: TemplateSyncStatus | null;
}

/** What the synchronisations report, for the screens. */
export const useCloudSync = create<CloudSyncView>()(() => ({ drawings: null, templates: null }));

/** The e-mail the procedures belong to: set only while the view is connected. */
export const boundEmail = (s: CloudStatus | null) => (s?.connected === true && s.email ? s.email : null);

let templateSync: TemplateSync | null = null;

/** The drawing template menu opened (the drawing settings call this). */
export function templateMenuOpened(): void {
  void templateSync?.menuOpened();
}

export function startCloud(role: WindowRole): () => void {
  const stops: (() => void)[] = [];
  const invoke = <T,>(cmd: string, args?: Record<string, unknown>) => terminal.getState().invoke<T>(cmd, args);

  const templates = new TemplateSync({
    invoke,
    load: () => useDrawings.getState().templates,
    save: (t) => {
      writeJson(TEMPLATES_KEY, t);
      useDrawings.setState({ templates: t });
    },
    onStatus: (s) => useCloudSync.setState({ templates: s }),
  });
  templateSync = templates;
  // A change already in storage came from another window (or from us); the
  // window where the user made it sends it.
  stops.push(
    useDrawings.subscribe((s, prev) => {
      if (s.templates === prev.templates) return;
      if (canonicalJson(readTemplates(readJson(TEMPLATES_KEY))) === canonicalJson(s.templates)) return;
      void templates.userChanged(prev.templates, s.templates);
    }),
  );

  let drawings: DrawingSync | null = null;
  if (role.kind === "main") {
    let applying = false;
    const sync = new DrawingSync({
      invoke,
      load: () => useDrawings.getState().drawings,
      save: (list) => {
        applying = true;
        try {
          useDrawings.setState({ drawings: list });
          writeJson(DRAWINGS_KEY, list);
        } finally {
          applying = false;
        }
      },
      onStatus: (s) => useCloudSync.setState({ drawings: s }),
      log: (msg, err) => console.warn(msg, err),
    });
    drawings = sync;
    stops.push(
      useDrawings.subscribe((s, prev) => {
        if (!applying && s.drawings !== prev.drawings) sync.changed();
      }),
    );
    const onFocus = () => sync.focused();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") sync.hidden();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    stops.push(() => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      sync.dispose();
    });
  }

  // Nothing binds before the first cloud view: binding to "signed out" would
  // drop the cloud copies from the drawings at every start.
  const bind = (s: CloudStatus | null) => {
    if (!s) return;
    const email = boundEmail(s);
    void templates.bind(email);
    drawings?.bind(email);
  };
  bind(terminal.getState().cloudStatus);
  stops.push(
    terminal.subscribe((s, prev) => {
      if (s.cloudStatus !== prev.cloudStatus) bind(s.cloudStatus);
    }),
  );
  return () => {
    for (const s of stops) s();
  };
}
