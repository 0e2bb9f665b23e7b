// The account panel's state for this window. It lives in memory only: the
// sign-up answers and the passwords are never written to any storage; only
// the API address is kept, under "vantorix:cloud-api-url".
import { createStore, useStore } from "zustand";
import { readText, writeText } from "../contract/storage";
import { normalised } from "../contract/errors";
import { terminal } from "../store/window";
import { PUBLIC_API_URL } from "./address";
import {
  API_URL_KEY,
  RESEND_WAIT_S,
  backToFirstStep,
  codeDigits,
  emptySignUp,
  newPasswordProblem,
  registerProfile,
  signUpProblem,
  type SignUpAnswers,
} from "./account";


export type Face = "signIn" | "signUp" | "code" | "resetEmail" | "resetPassword";

interface AuthOutcome {
  kind?: string;
  email?: string;
}

export interface AccountState {
  open: boolean;
  face: Face;
  apiUrl: string;
  email: string;
  password: string;
  step: 1 | 2 | 3;
  signUp: SignUpAnswers;
  codeEmail: string;
  code: string;
  lastSentCode: string | null;
  resetCode: string;
  resetPassword: string;
  resetConfirm: string;
  /** When "Send a new code" may be used again (ms). */
  resendAt: number;
  busy: boolean;
  error: string | null;
  info: string | null;
  profile: Record<string, unknown> | null;
  change: { current: string; next: string; confirm: string; error: string | null; info: string | null; busy: boolean };
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createAccountStore(deps: { invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>; refresh: () => Promise<void>; now?: () => number }) {
  const now = deps.now ?? Date.now;
  const store = createStore<AccountState>()(() => ({
    open: false,
    face: "signIn",
    apiUrl: readText(API_URL_KEY)?.trim() || PUBLIC_API_URL,
    email: "",
    password: "",
    step: 1,
    signUp: emptySignUp(),
    codeEmail: "",
    code: "",
    lastSentCode: null,
    resetCode: "",
    resetPassword: "",
    resetConfirm: "",
    resendAt: 0,
    busy: false,
    error: null,
    info: null,
    profile: null,
    change: { current: "", next: "", confirm: "", error: null, info: null, busy: false },
  }));
  const set = store.setState;
  const get = store.getState;
  const api = () => get().apiUrl.trim();
  const keepApi = () => writeText(API_URL_KEY, api());

  const openCode = (email: string) => {
    keepApi();
    set({ face: "code", codeEmail: email, code: "", lastSentCode: null, error: null, info: null });
  };

  const actions = {
    store,
    async openPanel() {
      set({ open: true, error: null, info: null });
      await deps.refresh();
    },
    close() {
      set({ open: false });
    },
    show(face: Face) {
      set({ face, error: null, info: null });
    },
    async signIn() {
      if (get().busy) return;
      set({ busy: true, error: null, info: null });
      keepApi();
      try {
        const r = await deps.invoke<AuthOutcome>("cloud_login", { apiUrl: api(), email: get().email, password: get().password });
        set({ password: "" });
        if (r?.kind === "verifyEmail") openCode(r.email ?? get().email);
        else await deps.refresh();
      } catch (e) {
        set({ error: text(e) });
      } finally {
        set({ busy: false });
      }
    },
    patchSignUp(p: Partial<SignUpAnswers>) {
      set({ signUp: { ...get().signUp, ...p }, error: null });
    },
    nextStep() {
      const { step, signUp } = get();
      const problem = signUpProblem(step, signUp);
      if (problem) return set({ error: problem });
      if (step < 3) return set({ step: (step + 1) as 2 | 3, error: null });
      void actions.register();
    },
    backStep() {
      const { step } = get();
      if (step > 1) set({ step: (step - 1) as 1 | 2, error: null });
    },
    async register() {
      if (get().busy) return;
      const a = get().signUp;
      set({ busy: true, error: null });
      try {
        const r = await deps.invoke<AuthOutcome>("cloud_register", { apiUrl: api(), email: a.email.trim(), password: a.password, profile: registerProfile(a) });
        keepApi();
        // The answers, and above all the password, are dropped once they served.
        set({ signUp: emptySignUp(), step: 1 });
        if (r?.kind === "verifyEmail") openCode(r.email ?? a.email.trim());
        else await deps.refresh();
      } catch (e) {
        const t = text(e);
        set({ error: t, ...(backToFirstStep(t) ? { step: 1 as const } : {}) });
      } finally {
        set({ busy: false });
      }
    },
    async typeCode(raw: string) {
      const code = codeDigits(raw);
      set({ code });
      if (code.length !== 6 || code === get().lastSentCode || get().busy) return;
      set({ lastSentCode: code, busy: true, error: null, info: null });
      try {
        await deps.invoke("cloud_verify_email", { apiUrl: api(), email: get().codeEmail, code });
        keepApi();
        await deps.refresh();
        set({ face: "signIn", code: "", lastSentCode: null });
      } catch (e) {
        set({ error: normalised(text(e)) });
      } finally {
        set({ busy: false });
      }
    },
    async resendCode() {
      if (now() < get().resendAt) return;
      set({ error: null, info: null });
      try {
        await deps.invoke("cloud_resend_verification", { apiUrl: api(), email: get().codeEmail });
        set({ info: "A new code is on its way. Codes before it no longer work.", resendAt: now() + RESEND_WAIT_S * 1000 });
      } catch (e) {
        set({ error: normalised(text(e)) });
      }
    },
    async forgot() {
      if (get().busy) return;
      set({ busy: true, error: null, info: null });
      try {
        await deps.invoke("cloud_forgot_password", { apiUrl: api(), email: get().email.trim() });
        set({ face: "resetPassword", resendAt: now() + RESEND_WAIT_S * 1000 });
      } catch (e) {
        set({ error: normalised(text(e)) });
      } finally {
        set({ busy: false });
      }
    },
    async resendReset() {
      if (now() < get().resendAt) return;
      try {
        await deps.invoke("cloud_forgot_password", { apiUrl: api(), email: get().email.trim() });
        set({ resendAt: now() + RESEND_WAIT_S * 1000, error: null });
      } catch (e) {
        set({ error: normalised(text(e)) });
      }
    },
    async reset() {
      const { resetPassword, resetConfirm } = get();
      const problem = newPasswordProblem(resetPassword, resetConfirm, "reset");
      if (problem) return set({ error: problem });
      set({ busy: true, error: null });
      try {
        await deps.invoke("cloud_reset_password", { apiUrl: api(), email: get().email.trim(), code: get().resetCode.trim(), password: resetPassword });
        keepApi();
        set({ resetCode: "", resetPassword: "", resetConfirm: "", face: "signIn" });
        await deps.refresh();
      } catch (e) {
        set({ error: normalised(text(e)) });
      } finally {
        set({ busy: false });
      }
    },
    async changePassword() {
      const c = get().change;
      const problem = newPasswordProblem(c.next, c.confirm, "change");
      if (problem) return set({ change: { ...c, error: problem, info: null } });
      set({ change: { ...c, busy: true, error: null, info: null } });
      try {
        await deps.invoke("cloud_change_password", { currentPassword: c.current, newPassword: c.next });
        set({ change: { current: "", next: "", confirm: "", busy: false, error: null, info: "Password changed. Other devices were signed out." } });
      } catch (e) {
        set({ change: { ...get().change, busy: false, error: normalised(text(e)) } });
      }
    },
    async loadProfile() {
      try {
        const p = await deps.invoke<unknown>("cloud_profile");
        set({ profile: p && typeof p === "object" ? (p as Record<string, unknown>) : null });
      } catch {
        set({ profile: null });
      }
    },
    async setOptIn(optIn: boolean) {
      try {
        const p = await deps.invoke<unknown>("cloud_set_marketing_opt_in", { optIn });
        set({ profile: p && typeof p === "object" ? (p as Record<string, unknown>) : get().profile, error: null });
      } catch (e) {
        set({ error: text(e) });
      }
    },
    async signOut() {
      set({ busy: true, error: null });
      try {
        await deps.invoke("cloud_logout");
        set({ profile: null, face: "signIn" });
        await deps.refresh();
      } catch (e) {
        set({ error: text(e) });
      } finally {
        set({ busy: false });
      }
    },
  };
  return actions;
}

export const account = createAccountStore({
  invoke: (cmd, args) => terminal.getState().invoke(cmd, args),
  refresh: () => terminal.getState().refreshCloudStatus(),
});

export function useAccount<T>(selector: (s: AccountState) => T): T {
  return useStore(account.store, selector);
}
