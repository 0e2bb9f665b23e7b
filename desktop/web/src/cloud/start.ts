// Starts the window's cloud procedures and binds them to the signed-in
// e-mail of the window's cloud view. The main window alone synchronises the
// drawings; every window synchronises the drawing templates for itself.
import { create } from "zustand";
import type { WindowRole } from "../contract/roles";
import type { CloudStatus } from "../contract/types";
import { readJson, writeJson } from "../contract/storage";
import { terminal } from "../store/window";
import { useDrawings } from "../drawings/store";
import { DRAWINGS_KEY } from "../drawings/model";
import { TEMPLATES_KEY, readTemplates } from "../drawings/edit";
import { DrawingSync, type DrawingSyncStatus } from "./drawingSync";
import { TemplateSync, type TemplateSyncStatus } from "./templateSync";
import { canonicalJson } from "../contract/fingerprint";
import { MentorFeedMirror, MentorFeedRunner, VISIBLE_KEY, readVisible, useMentorFeed } from "./mentorFeed";
import { cleanHandle, mentorDrawingsFor, readFollowed, type MentorDrawing } from "./mentor";
import { isRecord } from "../contract/storage";
import { onTemplateMenuOpened, registerForeignDrawings } from "../drawings/slots";

export interface CloudSyncView {
  drawings: DrawingSyncStatus | null;
  templates: TemplateSyncStatus | null;
}

/** What the synchronisations report, for the screens. */
export const useCloudSync = create<CloudSyncView>()(() => ({ drawings: null, templates: null }));

/** The e-mail the procedures belong to: set only while the view is connected. */
export const boundEmail = (s: CloudStatus | null) => (s?.connected === true && s.email ? s.email : null);

/** Whether the signed-in user has a mentor profile (only then can drawings be shared). */
export const useMentorProfile = create<{ account: string | null; has: boolean }>()(() => ({ account: null, has: false }));

/** The community panel saw the profile made or deleted. */
export function mentorProfileSeen(has: boolean) {
  if (useMentorProfile.getState().account !== null) useMentorProfile.setState({ has });
}

let profileAsk = 0;
function askMentorProfile(email: string | null) {
  const ask = ++profileAsk;
  useMentorProfile.setState({ account: email, has: false });
  if (email === null) return;
  terminal
    .getState()
    .invoke<unknown>("cloud_mentor", { action: "get", arg: null, body: null })
    .then(
      (r) => {
        if (ask === profileAsk) useMentorProfile.setState({ has: isRecord(r) && isRecord(r.mentor) });
      },
      (e) => console.warn("Mentor profile not read:", e),
    );
}

let drawingSync: DrawingSync | null = null;

/** The sync button: a full synchronisation of the drawings at once (main window). */
export function syncDrawingsNow() {
  drawingSync?.syncNow();
}

let templateSync: TemplateSync | null = null;
let feedRunner: MentorFeedRunner | null = null;
let feedMirror: MentorFeedMirror | null = null;

/** Follows a mentor (the main window polls; another window asks it to refresh). */
export async function followMentor(handle: string) {
  if (feedRunner) return feedRunner.follow(handle);
  if (!boundEmail(terminal.getState().cloudStatus)) throw new Error("Sign in to Vantorix Cloud first.");
  const r = await terminal.getState().invoke<{ mentor?: unknown }>("cloud_mentor", { action: "follow", arg: cleanHandle(handle), body: null });
  feedMirror?.refresh();
  return readFollowed(r?.mentor);
}

export async function unfollowMentor(mentorId: string) {
  if (feedRunner) return feedRunner.unfollow(mentorId);
  await terminal.getState().invoke("cloud_mentor", { action: "unfollow", arg: mentorId, body: null });
  feedMirror?.refresh();
}

/** The mentors' drawings this window's chart shows, locked and on its broker's clock. */
function mentorDrawingsOnChart(): MentorDrawing[] {
  const f = useMentorFeed.getState();
  if (!f.feeds.size) return [];
  const t = terminal.getState();
  const approved = f.following.filter((m) => m.status === "approved");
  return mentorDrawingsFor({ symbol: t.activeSymbol, timeframe: t.timeframe, offsetSec: t.brokerOffsetSec }, approved, new Set(f.visible), f.feeds);
}

/** The drawing template menu opened. */
function templateMenuOpened(): void {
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
  stops.push(() => templates.dispose());
  // A change already in storage came from another window (or from us); the
  // window where the user made it sends it.
  stops.push(
    useDrawings.subscribe((s, prev) => {
      if (s.templates === prev.templates) return;
      if (canonicalJson(readTemplates(readJson(TEMPLATES_KEY))) === canonicalJson(s.templates)) return;
      void templates.userChanged(prev.templates, s.templates);
    }),
  );

  stops.push(onTemplateMenuOpened(templateMenuOpened));
  stops.push(registerForeignDrawings({ list: mentorDrawingsOnChart, subscribe: (fn) => useMentorFeed.subscribe(fn) }));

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
    drawingSync = sync;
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
      drawingSync = null;
    });
  }

  if (role.kind === "main") {
    const runner = new MentorFeedRunner({ invoke });
    feedRunner = runner;
    const onVis = () => runner.visibilityChanged();
    document.addEventListener("visibilitychange", onVis);
    // Live notices are listened to only while an approved mentor is shown.
    let offLive: (() => void) | null = null;
    const liveGate = () => {
      const want = runner.wantsLive();
      if (want && !offLive) offLive = terminal.getState().onCloudLive((e) => runner.live(e));
      else if (!want && offLive) {
        offLive();
        offLive = null;
      }
    };
    const offGate = useMentorFeed.subscribe(liveGate);
    stops.push(() => {
      document.removeEventListener("visibilitychange", onVis);
      offGate();
      offLive?.();
      runner.dispose();
    });
  } else {
    feedMirror = new MentorFeedMirror();
    const mirror = feedMirror;
    stops.push(() => mirror.dispose());
  }
  const onStorage = (e: StorageEvent) => {
    if (e.key !== VISIBLE_KEY) return;
    useMentorFeed.setState({ visible: readVisible() });
    feedRunner?.visibilityChanged();
  };
  window.addEventListener("storage", onStorage);
  stops.push(() => window.removeEventListener("storage", onStorage));

  // Nothing binds before the first cloud view: binding to "signed out" would
  // drop the cloud copies from the drawings at every start.
  const bind = (s: CloudStatus | null) => {
    if (!s) return;
    const email = boundEmail(s);
    if (email !== useMentorProfile.getState().account) askMentorProfile(email);
    void templates.bind(email);
    drawings?.bind(email);
    feedRunner?.bind(email);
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
