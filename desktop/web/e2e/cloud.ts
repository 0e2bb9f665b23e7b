// A fake cloud service for browser tests, answering the cloud commands the
// way the back end relays them. One service can serve several computers (each
// a FakeBackend with its own signed-in session), so a change made on one
// reaches the others through it.
import { CommandError, type FakeBackend } from "./standin";

const err = (status: number, message: string) => new CommandError(`Cloud API error (${status}): ${message}`);

export interface FakeUser {
  password: string;
  verified: boolean;
  code: string;
  profile: Record<string, unknown>;
}

export class FakeCloudService {
  readonly users = new Map<string, FakeUser>();
  /** By e-mail, then drawing id: the records as the cloud keeps them. */
  readonly drawings = new Map<string, Map<string, { id: string; symbol: string; data: unknown }>>();
  calendar: unknown[] = [];
  calendarError: string | null = null;
  journal: unknown[] = [];
  journalImages: { id: string; account: number; positionId: number; kind: string; createdAt: string; bytes: Uint8Array }[] = [];
  journalSaved: unknown[] = [];
  mentorFeed: (cursors: Record<string, number>) => unknown = () => ({ mentors: [] });
  following: unknown[] = [];
  /** Mentors one can follow, by handle in lower case. */
  mentors = new Map<string, { mentorId: string; handle: string; displayName: string; status: string }>();
  feedCalls: Record<string, number>[] = [];
  profile: Record<string, unknown> | null = null;
  nextCode = "654321";

  addUser(email: string, password: string, verified = true) {
    this.users.set(email, { password, verified, code: this.nextCode, profile: { marketingOptIn: false } });
  }

  drawingsOf(email: string) {
    let m = this.drawings.get(email);
    if (!m) this.drawings.set(email, (m = new Map()));
    return m;
  }
}

/** Connects a computer's back end to the service. */
export function installCloud(be: FakeBackend, svc: FakeCloudService) {
  let email: string | null = null;
  const signIn = (e: string, apiUrl: string) => {
    email = e;
    be.cloud = { connected: true, email: e as any, apiUrl: apiUrl as any, lastSyncAt: null, syncedTrades: 0, lastError: null };
  };
  const me = () => {
    if (!email) throw new CommandError("Sign in to Vantorix Cloud first.");
    return email;
  };
  const h = (cmd: string, fn: (args: any) => unknown) => be.on(cmd, (_l, args) => fn(args ?? {}));

  h("cloud_login", ({ apiUrl, email: e, password }) => {
    const u = svc.users.get(e);
    if (!u || u.password !== password) throw err(401, "invalid email or password");
    if (!u.verified) return { kind: "verifyEmail", email: e };
    signIn(e, apiUrl);
    return { kind: "signedIn", email: e };
  });
  h("cloud_register", ({ email: e, password, profile }) => {
    if (svc.users.has(e)) throw err(409, "email already registered");
    svc.users.set(e, { password, verified: false, code: svc.nextCode, profile: { ...profile } });
    return { kind: "verifyEmail", email: e };
  });
  h("cloud_verify_email", ({ apiUrl, email: e, code }) => {
    const u = svc.users.get(e);
    if (!u || u.code !== code) throw err(400, "invalid or expired code");
    u.verified = true;
    signIn(e, apiUrl);
    return be.cloud;
  });
  h("cloud_resend_verification", () => null);
  h("cloud_forgot_password", () => null);
  h("cloud_reset_password", ({ apiUrl, email: e, code, password }) => {
    const u = svc.users.get(e);
    if (!u || code !== u.code) throw err(400, "invalid or expired code");
    u.password = password;
    signIn(e, apiUrl);
    return be.cloud;
  });
  h("cloud_change_password", ({ currentPassword, newPassword }) => {
    const u = svc.users.get(me())!;
    if (u.password !== currentPassword) throw err(401, "current password is wrong");
    u.password = newPassword;
    return null;
  });
  h("cloud_profile", () => svc.users.get(me())!.profile);
  h("cloud_set_marketing_opt_in", ({ optIn }) => {
    const u = svc.users.get(me())!;
    u.profile = { ...u.profile, marketingOptIn: optIn };
    return u.profile;
  });
  h("cloud_logout", () => {
    email = null;
    be.cloud = { connected: false, email: null, apiUrl: null, lastSyncAt: null, syncedTrades: 0, lastError: null };
    return null;
  });

  h("cloud_drawings", () => [...svc.drawingsOf(me()).values()]);
  h("cloud_sync_drawings", ({ upserts, deletes }) => {
    const m = svc.drawingsOf(me());
    for (const id of deletes) m.delete(id);
    for (const u of upserts) m.set(u.id, u);
    return null;
  });
  h("cloud_drawing_templates", () => []);

  h("cloud_calendar", () => {
    me();
    if (svc.calendarError) throw new CommandError(svc.calendarError);
    return svc.calendar;
  });

  h("cloud_journal_list", () => {
    me();
    return { items: svc.journal, setups: [] };
  });
  h("cloud_journal_save", (args) => {
    me();
    svc.journalSaved.push(args);
    return args.entry;
  });
  h("cloud_journal_images_all", () => {
    me();
    return svc.journalImages.map(({ bytes: _b, ...rest }) => rest);
  });
  h("cloud_journal_image", ({ id }) => {
    const img = svc.journalImages.find((i) => i.id === id);
    if (!img) throw err(404, "not found");
    return img.bytes;
  });
  h("cloud_journal_delete_image", ({ id }) => {
    svc.journalImages = svc.journalImages.filter((i) => i.id !== id);
    return null;
  });

  h("cloud_mentor", ({ action, arg, body }) => {
    me();
    switch (action) {
      case "following":
        return { mentors: svc.following };
      case "feed":
        svc.feedCalls.push(body?.cursors ?? {});
        return svc.mentorFeed(body?.cursors ?? {});
      case "follow": {
        const m = svc.mentors.get(String(arg).toLowerCase());
        if (!m) throw err(404, "no mentor with that handle");
        svc.following = [...(svc.following as any[]).filter((f) => f.mentorId !== m.mentorId), m];
        return { mentor: m };
      }
      case "unfollow":
        svc.following = (svc.following as any[]).filter((f) => f.mentorId !== arg);
        return null;
      case "get":
        return { mentor: svc.profile };
      case "save":
        svc.profile = { followerCount: 0, pendingCount: 0, autoApprove: true, paused: false, ...(svc.profile ?? {}), ...body };
        return { mentor: svc.profile };
      case "delete":
        svc.profile = null;
        return null;
      case "check_handle":
        return { handle: arg, valid: true, available: arg !== "Taken1", reason: arg === "Taken1" ? "That handle is taken." : null };
      case "suggest_handle":
        return { handle: "SuggestedFX" };
      case "followers":
        return { followers: [], total: 0 };
      default:
        throw new CommandError("Unknown mentor action");
    }
  });
  return { signIn: (e: string) => signIn(e, "https://vantorix.example") };
}

/** A computer's back end already signed in as this user. */
export function signedIn(be: FakeBackend, svc: FakeCloudService, email = "trader@example.com") {
  if (!svc.users.has(email)) svc.addUser(email, "correct horse");
  installCloud(be, svc).signIn(email);
}

export interface FakeShot {
  id: string;
  scope: string;
  owner: string;
  account: number;
  positionId: number;
  kind: string;
  mime: string;
  createdMs: number;
  size: number;
  bytes: Buffer;
}

/** The shell's screenshot files, as the journal_shot_ commands keep them. */
export function installShotStore(be: FakeBackend): FakeShot[] {
  const shots: FakeShot[] = [];
  let n = 0;
  be.on("journal_shot_save", (label, args) => {
    const call = [...be.window(label).calls].reverse().find((c) => c.cmd === "journal_shot_save");
    const h = call?.headers ?? {};
    const bytes = Buffer.from(args.body64 ?? "", "base64");
    if (!bytes.length) throw new CommandError("Expected image bytes");
    const mime = bytes[0] === 0x89 ? "image/png" : bytes[0] === 0xff ? "image/jpeg" : "image/webp";
    const ext = mime === "image/png" ? "png" : mime === "image/jpeg" ? "jpg" : "webp";
    const createdMs = h["x-created"] ? Number(h["x-created"]) : Date.now();
    const shot: FakeShot = {
      id: `${h["x-scope"]}/${h["x-owner"]}/${h["x-position"]}/${h["x-kind"]}-${createdMs}-${++n}.${ext}`,
      scope: h["x-scope"],
      owner: h["x-owner"],
      account: h["x-scope"] === "live" ? Number(h["x-owner"]) : 0,
      positionId: Number(h["x-position"]),
      kind: h["x-kind"],
      mime,
      createdMs,
      size: bytes.length,
      bytes,
    };
    shots.push(shot);
    const { bytes: _b, scope: _s, owner: _o, ...rec } = shot;
    return rec;
  });
  be.on("journal_shot_list", (_l, { scope, owner }) =>
    shots.filter((s) => s.scope === scope && s.owner === owner).map(({ bytes: _b, scope: _s, owner: _o, ...rec }) => rec),
  );
  be.on("journal_shot_read", (_l, { id }) => {
    const s = shots.find((x) => x.id === id);
    if (!s) throw new CommandError("Unknown screenshot");
    return new Uint8Array(s.bytes);
  });
  be.on("journal_shot_delete", (_l, { id }) => {
    const i = shots.findIndex((x) => x.id === id);
    if (i >= 0) shots.splice(i, 1);
    return null;
  });
  return shots;
}
