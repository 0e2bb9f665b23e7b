import { useEffect, useRef, useState } from "react";
import { Cloud, X } from "lucide-react";
import { useTerminal } from "../../store/window";
import { account, useAccount } from "../accountStore";
import { ACCOUNT_SIZES, ACCOUNT_TYPES, EXPERIENCE, MARKETS, REFERRALS, STYLES, lastSyncText } from "../account";
import { countries } from "../countries";
import { useCloudSync } from "../start";
import { CheckField } from "../../kit/fields";
import { Popover } from "../../kit/Popover";
import "../cloud.css";

/** The seconds until "Send a new code" may be used again, ticking once a second. */
function useResendLeft(): number {
  const at = useAccount((s) => s.resendAt);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (at <= Date.now()) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [at, now]);
  return Math.max(0, Math.ceil((at - now) / 1000));
}

function Message() {
  const error = useAccount((s) => s.error);
  const info = useAccount((s) => s.info);
  if (error) return <p className="vx-message vx-message-error" role="alert">{error}</p>;
  if (info) return <p className="vx-message" role="status">{info}</p>;
  return null;
}

function ResendButton({ onClick }: { onClick(): void }) {
  const left = useResendLeft();
  return (
    <button type="button" className="vx-cloud-link" disabled={left > 0} onClick={onClick}>
      {left > 0 ? `Send a new code in ${left}s` : "Send a new code"}
    </button>
  );
}

function SignIn() {
  const s = useAccount((x) => x);
  const set = account.store.setState;
  return (
    <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), void account.signIn())}>
      <h3>Sign in to Vantorix Cloud</h3>
      <TextField label="Email" type="email" autoComplete="username" value={s.email} onChange={(v) => set({ email: v })} />
      <TextField label="Password" type="password" autoComplete="current-password" value={s.password} onChange={(v) => set({ password: v })} />
      <TextField label="Server" value={s.apiUrl} onChange={(v) => set({ apiUrl: v })} />
      <Message />
      <div className="vx-cloud-row">
        <button type="submit" className="vx-btn vx-btn-primary" disabled={s.busy}>
          Sign in
        </button>
        <button type="button" className="vx-cloud-link" onClick={() => account.show("signUp")}>
          Create an account
        </button>
        <button type="button" className="vx-cloud-link" onClick={() => account.show("resetEmail")}>
          Forgot password?
        </button>
      </div>
    </form>
  );
}

/** A text entry under its label. */
function TextField({ label, value, onChange, ...input }: { label: string; value: string; onChange(v: string): void } & Omit<React.InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">) {
  return (
    <label className="vx-field">
      {label}
      <input className="vx-input" {...input} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

function Choice({ label, value, options, onChange }: { label: string; value: string; options: readonly (readonly [string, string])[]; onChange(v: string): void }) {
  return (
    <label className="vx-field">
      {label}
      <select className="vx-input" value={value} onChange={(e) => onChange(e.target.value)}>
        {!options.some(([k]) => k === "") && <option value="">Choose…</option>}
        {options.map(([k, l]) => (
          <option key={k} value={k}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

function SignUp() {
  const step = useAccount((s) => s.step);
  const a = useAccount((s) => s.signUp);
  const busy = useAccount((s) => s.busy);
  const patch = account.patchSignUp;
  return (
    <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), account.nextStep())}>
      <h3>
        Create your account · Step {step} of 3
      </h3>
      {step === 1 && (
        <>
          <TextField label="Email" type="email" autoComplete="email" value={a.email} onChange={(v) => patch({ email: v })} />
          <TextField label="Password" type="password" autoComplete="new-password" value={a.password} onChange={(v) => patch({ password: v })} />
          <TextField label="Repeat password" type="password" autoComplete="new-password" value={a.confirm} onChange={(v) => patch({ confirm: v })} />
        </>
      )}
      {step === 2 && (
        <>
          <TextField label="Display name" value={a.displayName} onChange={(v) => patch({ displayName: v })} />
          <Choice label="Country" value={a.country} options={countries().map((c) => [c.code, c.name] as const)} onChange={(country) => patch({ country })} />
          <Choice label="Trading for" value={a.experience} options={EXPERIENCE} onChange={(experience) => patch({ experience })} />
        </>
      )}
      {step === 3 && (
        <>
          <fieldset className="vx-cloud-row">
            <legend>Markets</legend>
            {MARKETS.map(([k, l]) => (
              <CheckField key={k} label={l} checked={a.markets.includes(k)} onChange={(v) => patch({ markets: v ? [...a.markets, k] : a.markets.filter((m) => m !== k) })} />
            ))}
          </fieldset>
          <Choice label="Trading style" value={a.tradingStyle} options={STYLES} onChange={(tradingStyle) => patch({ tradingStyle })} />
          <Choice label="Account type" value={a.accountType} options={ACCOUNT_TYPES} onChange={(accountType) => patch({ accountType })} />
          <Choice label="Account size" value={a.accountSize} options={ACCOUNT_SIZES} onChange={(accountSize) => patch({ accountSize })} />
          <Choice label="How did you hear of us?" value={a.referralSource} options={REFERRALS} onChange={(referralSource) => patch({ referralSource })} />
          <CheckField label="Send me product news by e-mail" checked={a.marketingOptIn} onChange={(v) => patch({ marketingOptIn: v })} />
        </>
      )}
      <Message />
      <div className="vx-cloud-row">
        {step > 1 && (
          <button type="button" className="vx-btn" onClick={account.backStep}>
            Back
          </button>
        )}
        <button type="submit" className="vx-btn vx-btn-primary" disabled={busy}>
          {step < 3 ? "Next" : "Create account"}
        </button>
        <button type="button" className="vx-cloud-link" onClick={() => account.show("signIn")}>
          I have an account
        </button>
      </div>
    </form>
  );
}

function Code() {
  const email = useAccount((s) => s.codeEmail);
  const code = useAccount((s) => s.code);
  return (
    <div className="vx-cloud-form">
      <h3>Check your e-mail</h3>
      <p className="vx-muted">Enter the 6-digit code sent to {email}.</p>
      <input
        className="vx-input vx-cloud-code"
        aria-label="Verification code"
        inputMode="numeric"
        autoComplete="one-time-code"
        value={code}
        autoFocus
        onChange={(e) => void account.typeCode(e.target.value)}
      />
      <Message />
      <div className="vx-cloud-row">
        <ResendButton onClick={() => void account.resendCode()} />
        <button type="button" className="vx-cloud-link" onClick={() => account.show("signIn")}>
          Back to sign in
        </button>
      </div>
    </div>
  );
}

function ResetEmail() {
  const email = useAccount((s) => s.email);
  const busy = useAccount((s) => s.busy);
  return (
    <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), void account.forgot())}>
      <h3>Reset your password</h3>
      <TextField label="Email" type="email" value={email} onChange={(v) => account.store.setState({ email: v })} />
      <Message />
      <div className="vx-cloud-row">
        <button type="submit" className="vx-btn vx-btn-primary" disabled={busy}>
          Send code
        </button>
        <button type="button" className="vx-cloud-link" onClick={() => account.show("signIn")}>
          Back to sign in
        </button>
      </div>
    </form>
  );
}

function ResetPassword() {
  const s = useAccount((x) => x);
  const set = account.store.setState;
  return (
    <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), void account.reset())}>
      <h3>Choose a new password</h3>
      <TextField label="Code from the e-mail" inputMode="numeric" value={s.resetCode} onChange={(v) => set({ resetCode: v })} />
      <TextField label="New password" type="password" autoComplete="new-password" value={s.resetPassword} onChange={(v) => set({ resetPassword: v })} />
      <TextField label="Repeat new password" type="password" autoComplete="new-password" value={s.resetConfirm} onChange={(v) => set({ resetConfirm: v })} />
      <Message />
      <div className="vx-cloud-row">
        <button type="submit" className="vx-btn vx-btn-primary" disabled={s.busy}>
          Set password
        </button>
        <ResendButton onClick={() => void account.resendReset()} />
      </div>
    </form>
  );
}

function SignedIn() {
  const status = useTerminal((s) => s.cloudStatus);
  const profile = useAccount((s) => s.profile);
  const change = useAccount((s) => s.change);
  const busy = useAccount((s) => s.busy);
  const setChange = (p: Partial<typeof change>) => account.store.setState({ change: { ...change, ...p } });
  const drawings = useCloudSync((s) => s.drawings);
  const templatesError = useCloudSync((s) => s.templates?.error ?? null);
  const drawingsText = !drawings
    ? "kept in the main window"
    : drawings.error
      ? drawings.error
      : drawings.syncing
        ? "Syncing…"
        : drawings.lastSyncedAt
          ? `in step${drawings.pending ? `, ${drawings.pending} waiting` : ""}`
          : "waiting for the first synchronisation";
  useEffect(() => {
    void account.loadProfile();
  }, [status?.email]);
  if (!status) return null;
  return (
    <div className="vx-cloud-form">
      <h3>Vantorix Cloud</h3>
      <div className="vx-cloud-kv">
        <span className="vx-muted">Account</span>
        <b data-testid="cloud-email">{status.email}</b>
        <span className="vx-muted">Last trade sync</span>
        <span>{lastSyncText(status.lastSyncAt)}</span>
        <span className="vx-muted">Trades uploaded</span>
        <span>{status.syncedTrades}</span>
        <span className="vx-muted">Drawings</span>
        <span data-testid="drawings-sync">{drawingsText}</span>
        {templatesError && (
          <>
            <span className="vx-muted">Templates</span>
            <span className="vx-neg">{templatesError}</span>
          </>
        )}
        {status.lastError && (
          <>
            <span className="vx-muted">Last error</span>
            <span className="vx-neg">{status.lastError}</span>
          </>
        )}
      </div>
      {profile && typeof profile.marketingOptIn === "boolean" && (
        <CheckField label="Product news by e-mail" checked={profile.marketingOptIn} onChange={(v) => void account.setOptIn(v)} />
      )}
      <form className="vx-cloud-form" onSubmit={(e) => (e.preventDefault(), void account.changePassword())}>
        <b>Change password</b>
        <input className="vx-input" type="password" aria-label="Current password" placeholder="Current password" value={change.current} onChange={(e) => setChange({ current: e.target.value })} />
        <input className="vx-input" type="password" aria-label="New password" placeholder="New password" value={change.next} onChange={(e) => setChange({ next: e.target.value })} />
        <input className="vx-input" type="password" aria-label="Repeat new password" placeholder="Repeat new password" value={change.confirm} onChange={(e) => setChange({ confirm: e.target.value })} />
        {change.error && <p className="vx-message vx-message-error">{change.error}</p>}
        {change.info && <p className="vx-message">{change.info}</p>}
        <button type="submit" className="vx-btn" disabled={change.busy}>
          Change password
        </button>
      </form>
      <Message />
      <button type="button" className="vx-btn vx-btn-danger" disabled={busy} onClick={() => void account.signOut()}>
        Sign out
      </button>
    </div>
  );
}

/** The top bar's cloud button and the account panel it opens. */
export function CloudAccount() {
  const status = useTerminal((s) => s.cloudStatus);
  const open = useAccount((s) => s.open);
  const face = useAccount((s) => s.face);
  const connected = status?.connected === true;
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <div className="vx-cloud-anchor">
      <button
        ref={anchor}
        type="button"
        className={`vx-badge ${connected ? "vx-badge-ok" : ""}`}
        data-testid="cloud-button"
        onClick={() => (open ? account.close() : void account.openPanel())}
      >
        <Cloud size={12} />
        {connected ? status?.email : "Cloud sign in"}
      </button>
      {open && (
        <Popover anchor={anchor} onDismiss={account.close} className="vx-popover vx-cloud-panel" role="dialog" aria-label="Vantorix Cloud account">
          <button type="button" className="vx-icon-btn" style={{ position: "absolute", right: 6, top: 6 }} aria-label="Close" onClick={account.close}>
            <X size={14} />
          </button>
          {connected && face !== "code" ? (
            <SignedIn />
          ) : face === "signUp" ? (
            <SignUp />
          ) : face === "code" ? (
            <Code />
          ) : face === "resetEmail" ? (
            <ResetEmail />
          ) : face === "resetPassword" ? (
            <ResetPassword />
          ) : (
            <SignIn />
          )}
        </Popover>
      )}
    </div>
  );
}
