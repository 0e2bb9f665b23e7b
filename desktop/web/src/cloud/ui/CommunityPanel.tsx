import { useCallback, useEffect, useRef, useState } from "react";
import { Copy, RefreshCw } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { useDrawings } from "../../drawings/store";
import { readText, writeText, isRecord } from "../../contract/storage";
import { stripped } from "../../contract/errors";
import { cleanDisplayName, cleanHandle, handleProblem } from "../mentor";
import { useMentorFeed } from "../mentorFeed";
import { followMentor, mentorProfileSeen, unfollowMentor } from "../start";
import { SignedOutNote } from "./SignedOutNote";
import { CheckField } from "../../kit/fields";
import "../cloud.css";

export const FOLLOWERS_SORT_KEY = "vantorix:mentor:followers-sort";
const SORTS = [
  ["newest", "Newest first"],
  ["oldest", "Oldest first"],
  ["name", "Name A–Z"],
] as const;
type Sort = (typeof SORTS)[number][0];
const PAGE = 50;

const mentor = (action: string, arg: string | null = null, body: Record<string, unknown> | null = null) =>
  terminal.getState().invoke<unknown>("cloud_mentor", { action, arg, body });
const errText = (e: unknown) => stripped(e instanceof Error ? e.message : String(e));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

interface Profile {
  handle: string;
  displayName: string;
  autoApprove: boolean;
  paused: boolean;
  followers: number;
  pending: number;
}

function readProfile(v: unknown): Profile | null {
  const m = isRecord(v) && isRecord(v.mentor) ? v.mentor : null;
  if (!m) return null;
  return {
    handle: str(m.handle),
    displayName: str(m.displayName),
    autoApprove: m.autoApprove !== false,
    paused: m.paused === true,
    followers: num(m.followerCount ?? m.followers ?? m.approvedCount),
    pending: num(m.pendingCount ?? m.pending ?? m.requests),
  };
}

function ProfileForm({ current, onSaved, onCancel }: { current: Profile | null; onSaved(p: Profile | null): void; onCancel(): void }) {
  const [name, setName] = useState(current?.displayName ?? "");
  const [handle, setHandle] = useState(current?.handle ?? "");
  const [auto, setAuto] = useState(current?.autoApprove ?? true);
  const [check, setCheck] = useState<{ text: string; ok: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  useEffect(() => {
    const h = cleanHandle(handle);
    const mine = current !== null && h.toLowerCase() === current.handle.toLowerCase();
    const local = h ? handleProblem(h) : null;
    if (!h) return setCheck(null);
    if (mine) return setCheck({ text: "Your current handle.", ok: true });
    if (local) return setCheck({ text: local, ok: false });
    setCheck({ text: " Checking…", ok: false });
    const n = ++seq.current;
    const t = setTimeout(() => {
      mentor("check_handle", h)
        .then((r) => {
          if (n !== seq.current) return;
          const v = isRecord(r) ? r : {};
          if (v.valid === true && v.available === true) setCheck({ text: `@${h} is available`, ok: true });
          else setCheck({ text: str(v.reason) || "That handle can’t be used.", ok: false });
        })
        .catch((e) => n === seq.current && setCheck({ text: errText(e), ok: false }));
    }, 400);
    return () => clearTimeout(t);
  }, [handle, current]);
  const save = async () => {
    const problem = handleProblem(handle);
    if (problem) return setError(problem);
    setBusy(true);
    setError(null);
    try {
      onSaved(readProfile(await mentor("save", null, { handle: cleanHandle(handle), displayName: cleanDisplayName(name), autoApprove: auto })));
    } catch (e) {
      setError(errText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), void save())}>
      <p className="vx-muted">Pick a handle your followers type to follow you. They see only the drawings you share, live on their own charts.</p>
      <label className="vx-field">
        Display name
        <input className="vx-input" placeholder="Sarah FX" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="vx-field">
        Handle
        <div className="vx-cloud-row">
          <input className="vx-input" placeholder="SarahFX" value={handle} onChange={(e) => setHandle(e.target.value)} />
          <button
            type="button"
            className="vx-btn"
            title="Generate a free handle (from your display name when it has one)"
            onClick={async () => {
              try {
                const r = await mentor("suggest_handle", name.trim());
                if (isRecord(r) && typeof r.handle === "string") setHandle(r.handle);
              } catch (e) {
                setError(errText(e));
              }
            }}
          >
            Generate
          </button>
        </div>
        <span className={check && !check.ok && check.text !== " Checking…" ? "vx-neg" : "vx-hint"} data-testid="handle-check">
          {check ? check.text : "Letters, digits and _, starting with a letter."}
        </span>
      </label>
      <CheckField label="Approve followers automatically" checked={auto} onChange={setAuto} />
      {error && <p className="vx-message vx-message-error">{error}</p>}
      <div className="vx-cloud-row">
        <button type="button" className="vx-btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="vx-btn vx-btn-primary" disabled={busy}>
          {busy ? "Saving…" : "Save"}
        </button>
      </div>
    </form>
  );
}

interface Follower {
  userId: string;
  displayName: string;
  at: string;
}

function Followers({ profile, onChanged }: { profile: Profile; onChanged(): void }) {
  const [status, setStatus] = useState<"pending" | "approved">(profile.pending > 0 ? "pending" : "approved");
  const [q, setQ] = useState("");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<Sort>(() => {
    const s = readText(FOLLOWERS_SORT_KEY);
    return s === "oldest" || s === "name" ? s : "newest";
  });
  const [list, setList] = useState<Follower[]>([]);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setQuery(q.trim()), 300);
    return () => clearTimeout(t);
  }, [q]);
  const load = useCallback(
    async (more: boolean, shown: Follower[] = []) => {
      setLoading(true);
      const body: Record<string, unknown> = { status, sort, limit: PAGE };
      if (query) body.q = query;
      if (more) body.offset = shown.length;
      try {
        const r = await mentor("followers", null, body);
        const v = isRecord(r) ? r : {};
        const page = (Array.isArray(v.followers) ? v.followers : [])
          .filter((f): f is Record<string, unknown> => isRecord(f) && typeof f.userId === "string")
          .map((f) => ({ userId: f.userId as string, displayName: str(f.displayName) || str(f.email), at: str(f.approvedAt) || str(f.createdAt) || str(f.requestedAt) }));
        const base = more ? shown : [];
        const seen = new Set(base.map((f) => f.userId));
        setList([...base, ...page.filter((f) => !seen.has(f.userId))]);
        setTotal(num(v.total));
        setError(null);
      } catch (e) {
        setError(errText(e));
      } finally {
        setLoading(false);
      }
    },
    [status, sort, query],
  );
  useEffect(() => {
    void load(false);
  }, [load]);
  const act = async (action: "approve" | "remove_follower", id: string) => {
    try {
      await mentor(action, id);
      await load(false);
      onChanged();
    } catch (e) {
      setError(errText(e));
    }
  };
  const kind = status === "pending" ? "requests" : "followers";
  return (
    <section className="vx-cloud-form">
      <div className="vx-tabs" role="tablist">
        <button type="button" role="tab" className="vx-tab" aria-selected={status === "approved"} onClick={() => setStatus("approved")}>
          Followers ({profile.followers})
        </button>
        <button type="button" role="tab" className="vx-tab" aria-selected={status === "pending"} onClick={() => setStatus("pending")}>
          Requests ({profile.pending})
        </button>
      </div>
      <div className="vx-cloud-row">
        <input className="vx-input" placeholder={status === "pending" ? "Search requests by name" : "Search followers by name"} value={q} onChange={(e) => setQ(e.target.value)} />
        <label className="vx-field">
          Sort
          <select
            className="vx-input"
            value={sort}
            onChange={(e) => {
              setSort(e.target.value as Sort);
              writeText(FOLLOWERS_SORT_KEY, e.target.value);
            }}
          >
            {SORTS.map(([k, l]) => (
              <option key={k} value={k}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="vx-icon-btn" aria-label="Refresh followers" title="Refresh followers" onClick={() => void load(false)}>
          <RefreshCw size={12} />
        </button>
      </div>
      {error && (
        <p className="vx-message vx-message-error">
          {error}{" "}
          <button type="button" className="vx-cloud-link" onClick={() => void load(false)}>
            Retry
          </button>
        </p>
      )}
      {list.map((f) => (
        <div key={f.userId} className="vx-cloud-row" data-testid="follower-row">
          <b>{f.displayName || f.userId}</b>
          <span className="vx-muted">
            {status === "pending" ? "Asked" : "Since"} {f.at ? new Date(f.at).toLocaleDateString() : "—"}
          </span>
          <span className="vx-grow" />
          {status === "pending" ? (
            <>
              <button type="button" className="vx-btn" onClick={() => void act("approve", f.userId)}>
                Approve
              </button>
              <button type="button" className="vx-btn" title="Decline the request" onClick={() => void act("remove_follower", f.userId)}>
                Decline
              </button>
            </>
          ) : (
            <button type="button" className="vx-btn" title="Remove this follower" onClick={() => void act("remove_follower", f.userId)}>
              Remove
            </button>
          )}
        </div>
      ))}
      {!loading && !error && list.length === 0 && (
        <p className="vx-muted">
          {query
            ? `No ${kind} match “${query}”.`
            : status === "pending"
              ? profile.autoApprove
                ? "Followers are approved automatically."
                : "No requests waiting."
              : `No followers yet. Share your handle @${profile.handle} with your audience.`}
        </p>
      )}
      {list.length > 0 && (
        <div className="vx-cloud-row">
          <span className="vx-muted">
            Showing {list.length} of {total}
          </span>
          {list.length < total && (
            <button type="button" className="vx-btn" onClick={() => void load(true, list)}>
              Load more
            </button>
          )}
        </div>
      )}
    </section>
  );
}

function Following() {
  const following = useMentorFeed((s) => s.following);
  const [handle, setHandle] = useState("");
  const [msg, setMsg] = useState<{ text: string; error: boolean } | null>(null);
  const follow = async () => {
    const h = cleanHandle(handle);
    if (!h) return;
    try {
      const m = await followMentor(h);
      setHandle("");
      setMsg({ text: m?.status === "approved" ? `Following @${m.handle || h}.` : `Asked to follow @${m?.handle || h}. You’ll see their analysis once they approve.`, error: false });
    } catch (e) {
      setMsg({ text: errText(e), error: true });
    }
  };
  return (
    <section className="vx-cloud-form">
      <h3>Mentors you follow</h3>
      <form className="vx-cloud-row" onSubmit={(e) => (e.preventDefault(), void follow())}>
        <input className="vx-input" placeholder="Mentor handle" aria-label="Mentor handle to follow" value={handle} onChange={(e) => setHandle(e.target.value)} />
        <button type="submit" className="vx-btn vx-btn-primary">
          Follow
        </button>
      </form>
      {msg && <p className={msg.error ? "vx-message vx-message-error" : "vx-message"}>{msg.text}</p>}
      {following.length === 0 && <p className="vx-muted">You don’t follow anyone yet. Ask your mentor for their handle and follow them here.</p>}
      {following.map((m) => (
        <div key={m.mentorId} className="vx-cloud-row" data-testid="following-row">
          <b>@{m.handle}</b>
          <span className="vx-muted">{m.displayName}</span>
          <span className="vx-grow" />
          {m.status === "pending" ? (
            <>
              <span className="vx-muted">Waiting for approval</span>
              <button type="button" className="vx-btn" title="Cancel the request" onClick={() => void unfollowMentor(m.mentorId).catch((e) => setMsg({ text: errText(e), error: true }))}>
                Cancel
              </button>
            </>
          ) : (
            <button type="button" className="vx-btn" title={`Stop following @${m.handle}`} onClick={() => void unfollowMentor(m.mentorId).catch((e) => setMsg({ text: errText(e), error: true }))}>
              Unfollow
            </button>
          )}
        </div>
      ))}
    </section>
  );
}

export function CommunityPanel() {
  const status = useTerminal((s) => s.cloudStatus);
  const shared = useDrawings((s) => s.drawings.filter((d) => d.shared).length);
  const [profile, setProfile] = useState<Profile | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [copied, setCopied] = useState(false);
  const signedIn = status?.connected === true;
  const load = useCallback(async () => {
    try {
      setProfile(readProfile(await mentor("get")));
      setError(null);
    } catch (e) {
      setError(errText(e));
    }
  }, []);
  useEffect(() => {
    setProfile(undefined);
    if (signedIn) void load();
  }, [signedIn, status?.email, load]);
  // The share buttons on the drawing bars follow a profile made or deleted here.
  useEffect(() => {
    if (profile !== undefined) mentorProfileSeen(profile !== null);
  }, [profile]);

  if (!signedIn) return <SignedOutNote before="Mentor sharing lives in Vantorix Cloud. Use" after="in the top bar to share your chart analysis with followers." />;

  const saveFlags = async (body: Record<string, unknown>) => {
    try {
      setProfile(readProfile(await mentor("save", null, body)));
    } catch (e) {
      setError(errText(e));
    }
  };
  return (
    <div className="vx-community" data-testid="community-panel">
      <section className="vx-cloud-form">
        <h3>Mentor profile</h3>
        {error && (
          <p className="vx-message vx-message-error">
            {error}{" "}
            <button type="button" className="vx-cloud-link" onClick={() => void load()}>
              Retry
            </button>
          </p>
        )}
        {profile === undefined && !error && <p className="vx-muted">Loading…</p>}
        {profile === null && !editing && (
          <>
            <p>Share your chart analysis with followers in real time.</p>
            <button type="button" className="vx-btn vx-btn-primary" onClick={() => setEditing(true)}>
              Create mentor profile
            </button>
          </>
        )}
        {editing && (
          <ProfileForm
            current={profile ?? null}
            onCancel={() => setEditing(false)}
            onSaved={(p) => {
              setProfile(p);
              setEditing(false);
            }}
          />
        )}
        {profile && !editing && (
          <>
            <div className="vx-cloud-row">
              <b data-testid="mentor-handle">@{profile.handle}</b>
              <button
                type="button"
                className="vx-icon-btn"
                aria-label="Copy handle"
                title="Copy handle"
                onClick={() => void navigator.clipboard?.writeText(`@${profile.handle}`).then(() => setCopied(true), () => {})}
              >
                <Copy size={12} />
              </button>
              {copied && <span className="vx-muted">Copied</span>}
              <span className={`vx-badge ${profile.paused ? "vx-badge-warn" : "vx-badge-ok"}`}>{profile.paused ? "Paused" : "Sharing live"}</span>
            </div>
            <div className="vx-cloud-kv">
              <span className="vx-muted">Followers</span>
              <span>{profile.followers}</span>
              <span className="vx-muted">Requests</span>
              <span>{profile.pending}</span>
              <span className="vx-muted" title="Drawings marked shared on this device">
                Shared drawings
              </span>
              <span>{shared}</span>
            </div>
            <p className="vx-muted">
              Select a drawing and press <b>Share</b> to share it, or share a whole symbol from the drawing toolbar.
            </p>
            <CheckField label="Approve automatically" checked={profile.autoApprove} onChange={(v) => void saveFlags({ handle: profile.handle, displayName: profile.displayName, autoApprove: v })} />
            <div className="vx-cloud-row">
              {profile.paused ? (
                <button type="button" className="vx-btn" title="Followers see your shared drawings again" onClick={() => void saveFlags({ paused: false })}>
                  Resume sharing
                </button>
              ) : (
                <button type="button" className="vx-btn" title="Hide your shared drawings from followers for now" onClick={() => void saveFlags({ paused: true })}>
                  Pause sharing
                </button>
              )}
              <button type="button" className="vx-btn" onClick={() => setEditing(true)}>
                Edit
              </button>
              {confirmDelete ? (
                <>
                  <button
                    type="button"
                    className="vx-btn vx-btn-danger"
                    onClick={async () => {
                      try {
                        await mentor("delete");
                        setProfile(null);
                      } catch (e) {
                        setError(errText(e));
                      }
                      setConfirmDelete(false);
                    }}
                  >
                    Delete profile and followers
                  </button>
                  <button type="button" className="vx-btn" onClick={() => setConfirmDelete(false)}>
                    Keep
                  </button>
                </>
              ) : (
                <button type="button" className="vx-btn" onClick={() => setConfirmDelete(true)}>
                  Delete…
                </button>
              )}
            </div>
          </>
        )}
      </section>
      {profile && !editing && <Followers profile={profile} onChanged={() => void load()} />}
      <Following />
    </div>
  );
}

