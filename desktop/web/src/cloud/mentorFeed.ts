// The mentor feed: the main window polls the followed mentors' shared
// drawings and passes what changed to the other windows on a broadcast
// channel; the other windows ask it for the whole state and to refresh.
import { create } from "zustand";
import { readJson, writeJson } from "../contract/storage";
import type { Drawing } from "../drawings/model";
import {
  FEED_DEFAULT_MS,
  FEED_FAILED_MS,
  FOLLOWING_REFRESH_MS,
  applyFeed,
  cleanHandle,
  feedCursors,
  nextPollDelay,
  readFeedReply,
  readFollowed,
  type FeedChange,
  type Feeds,
  type FollowedMentor,
} from "./mentor";
import { stripped } from "../contract/errors";

export const VISIBLE_KEY = "vantorix:mentors:visible";
export const FEED_CHANNEL = "vantorix:mentor-feed";

export interface MentorFeedState {
  account: string | null;
  following: FollowedMentor[];
  visible: string[];
  feeds: Feeds;
  error: string | null;
  loading: boolean;
}

export const useMentorFeed = create<MentorFeedState>()(() => ({
  account: null,
  following: [],
  visible: readVisible(),
  feeds: new Map(),
  error: null,
  loading: false,
}));

/** The mentors whose drawings this computer shows, as stored. */
export function readVisible(): string[] {
  const v = readJson(VISIBLE_KEY);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

function setVisible(ids: string[]) {
  writeJson(VISIBLE_KEY, ids);
  useMentorFeed.setState({ visible: ids });
}

type WireFeeds = [string, { cursor: number; sharing: boolean; drawings: Drawing[] }][];
const toWire = (f: Feeds): WireFeeds => [...f].map(([id, m]) => [id, { cursor: m.cursor, sharing: m.sharing, drawings: [...m.drawings.values()] }]);
const fromWire = (w: WireFeeds): Feeds => new Map(w.map(([id, m]) => [id, { cursor: m.cursor, sharing: m.sharing, drawings: new Map(m.drawings.map((d) => [d.id, d])) }]));

type Message =
  | { type: "hello" }
  | { type: "refresh" }
  | { type: "state"; account: string | null; following: FollowedMentor[]; feeds: WireFeeds }
  | { type: "delta"; account: string | null; changes: FeedChange[]; dropped: string[] };

function channel(): BroadcastChannel | null {
  try {
    return new BroadcastChannel(FEED_CHANNEL);
  } catch {
    return null;
  }
}

export interface FeedDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  now?: () => number;
  random?: () => number;
  hidden?: () => boolean;
}

/** The feed of the main window. */
export class MentorFeedRunner {
  private gen = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private dueAt = Infinity;
  private running = false;
  private liveUp = false;
  private lastPollAt = -Infinity;
  private followingAt = -Infinity;
  private forceFollowing = true;
  private readonly ch = channel();
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly hidden: () => boolean;

  constructor(private readonly deps: FeedDeps) {
    this.now = deps.now ?? Date.now;
    this.random = deps.random ?? Math.random;
    this.hidden = deps.hidden ?? (() => typeof document !== "undefined" && document.visibilityState === "hidden");
    if (this.ch)
      this.ch.onmessage = (e: MessageEvent<Message>) => {
        if (e.data?.type === "hello") this.sendState();
        else if (e.data?.type === "refresh") this.wake(0);
      };
  }

  private post(m: Message) {
    this.ch?.postMessage(m);
  }

  private sendState() {
    const s = useMentorFeed.getState();
    this.post({ type: "state", account: s.account, following: s.following, feeds: toWire(s.feeds) });
  }

  bind(email: string | null) {
    if (email === useMentorFeed.getState().account && this.gen > 0) return;
    this.gen++;
    this.forceFollowing = true;
    useMentorFeed.setState({ account: email, following: [], feeds: new Map(), error: null, loading: email !== null });
    this.sendState();
    this.clearTimer();
    this.wake(0);
  }

  visibilityChanged() {
    if (!this.hidden()) this.wake(0);
  }

  /** A live notice from the cloud. */
  live(e: { event: string; mentorId?: string }) {
    if (useMentorFeed.getState().account === null) return;
    if (e.event === "up") {
      this.liveUp = true;
      if (!this.running) this.wake(this.random() * 10_000);
    } else if (e.event === "down") {
      this.liveUp = false;
      this.wake(this.random() * 3_000);
    } else if (e.event === "following") {
      this.forceFollowing = true;
      this.wake(this.random() * 500);
    } else if (e.event === "mentor" && e.mentorId && !this.hidden()) {
      const s = useMentorFeed.getState();
      const m = s.following.find((f) => f.mentorId === e.mentorId);
      if (m?.status === "approved" && s.visible.includes(m.mentorId)) {
        this.wake(Math.max(0, this.lastPollAt + 2_000 - this.now()) + 250 + this.random() * 1_250);
      }
    }
  }

  /** Whether the live event stream is wanted: an approved mentor is shown. */
  wantsLive(): boolean {
    const s = useMentorFeed.getState();
    return s.following.some((m) => m.status === "approved" && s.visible.includes(m.mentorId));
  }

  private clearTimer() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    this.dueAt = Infinity;
  }

  /** Schedules a poll; one that would come later than the one already due is dropped. */
  private wake(ms: number) {
    const at = this.now() + ms;
    if (this.timer && at >= this.dueAt) return;
    this.clearTimer();
    this.dueAt = at;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.dueAt = Infinity;
      void this.poll();
    }, ms);
  }

  async poll(): Promise<void> {
    if (this.running) return;
    const gen = this.gen;
    const account = useMentorFeed.getState().account;
    if (account === null) {
      useMentorFeed.setState({ following: [], feeds: new Map(), error: null, loading: false });
      return;
    }
    this.running = true;
    let failed = false;
    try {
      if (this.forceFollowing || this.now() - this.followingAt >= FOLLOWING_REFRESH_MS) {
        const r = await this.deps.invoke<unknown>("cloud_mentor", { action: "following", arg: null, body: null });
        if (gen !== this.gen) return;
        const list = r && typeof r === "object" && Array.isArray((r as { mentors?: unknown }).mentors) ? (r as { mentors: unknown[] }).mentors : [];
        useMentorFeed.setState({ following: list.map(readFollowed).filter((m): m is FollowedMentor => m !== null) });
        this.followingAt = this.now();
        this.forceFollowing = false;
        this.sendState();
      }
      if (this.wantsLive()) {
        const s = useMentorFeed.getState();
        const reply = await this.deps.invoke<unknown>("cloud_mentor", { action: "feed", arg: null, body: { cursors: feedCursors(s.following, s.feeds) } });
        if (gen !== this.gen) return;
        const changes = readFeedReply(reply);
        const before = useMentorFeed.getState().feeds;
        const feeds = applyFeed(before, changes);
        const dropped = [...before.keys()].filter((id) => !feeds.has(id));
        useMentorFeed.setState({ feeds });
        this.post({ type: "delta", account, changes, dropped });
      }
      useMentorFeed.setState({ error: null, loading: false });
    } catch (e) {
      failed = true;
      if (gen === this.gen) useMentorFeed.setState({ error: stripped(e instanceof Error ? e.message : String(e)), loading: false });
    } finally {
      this.running = false;
      this.lastPollAt = this.now();
    }
    if (gen !== this.gen) return;
    const delay = failed
      ? FEED_FAILED_MS
      : nextPollDelay({ failed, liveUp: this.liveUp, hidden: this.hidden(), sinceFollowingMs: this.now() - this.followingAt });
    this.wake(Number.isFinite(delay) ? delay : FEED_DEFAULT_MS);
  }

  async follow(handle: string): Promise<FollowedMentor> {
    if (useMentorFeed.getState().account === null) throw new Error("Sign in to Vantorix Cloud first.");
    const r = await this.deps.invoke<unknown>("cloud_mentor", { action: "follow", arg: cleanHandle(handle), body: null });
    const m = readFollowed(r && typeof r === "object" ? (r as { mentor?: unknown }).mentor : null);
    if (!m) throw new Error("That handle can’t be used.");
    const s = useMentorFeed.getState();
    useMentorFeed.setState({ following: [...s.following.filter((f) => f.mentorId !== m.mentorId), m] });
    if (!s.visible.includes(m.mentorId)) setVisible([...s.visible, m.mentorId]);
    this.sendState();
    this.wake(0);
    return m;
  }

  async unfollow(mentorId: string): Promise<void> {
    await this.deps.invoke("cloud_mentor", { action: "unfollow", arg: mentorId, body: null });
    const s = useMentorFeed.getState();
    const feeds = new Map(s.feeds);
    feeds.delete(mentorId);
    useMentorFeed.setState({ following: s.following.filter((f) => f.mentorId !== mentorId), feeds });
    setVisible(s.visible.filter((v) => v !== mentorId));
    this.sendState();
    this.wake(0);
  }

  dispose() {
    this.gen++;
    this.clearTimer();
    this.ch?.close();
  }
}

/** The feed of a window other than the main one: it mirrors the main window's state. */
export class MentorFeedMirror {
  private readonly ch = channel();

  constructor() {
    if (!this.ch) return;
    this.ch.onmessage = (e: MessageEvent<Message>) => {
      const m = e.data;
      if (m?.type === "state") useMentorFeed.setState({ account: m.account, following: m.following, feeds: fromWire(m.feeds), loading: false });
      else if (m?.type === "delta") {
        if (m.account !== useMentorFeed.getState().account) return this.ch!.postMessage({ type: "hello" } satisfies Message);
        const feeds = applyFeed(useMentorFeed.getState().feeds, m.changes);
        for (const id of m.dropped) feeds.delete(id);
        useMentorFeed.setState({ feeds });
      }
    };
    this.ch.postMessage({ type: "hello" } satisfies Message);
  }

  refresh() {
    this.ch?.postMessage({ type: "refresh" } satisfies Message);
  }

  dispose() {
    this.ch?.close();
  }
}

/** Shows or hides a followed mentor's drawings on this computer's charts. */
export function toggleVisible(mentorId: string) {
  const v = useMentorFeed.getState().visible;
  setVisible(v.includes(mentorId) ? v.filter((x) => x !== mentorId) : [...v, mentorId]);
}
