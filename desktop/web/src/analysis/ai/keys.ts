// Where AI keys live. Inside the desktop shell: the operating system's
// credential store, through the shell's key commands. Outside it there is no
// safe place in the page, so a key is kept in memory only and is gone when
// the page closes; it is never written to browser storage.
import { inShell, invoke } from "../../shell";
import type { ProviderId } from "./catalog";

export interface KeyStore {
  /** True when keys survive the page (the credential store). */
  readonly persistent: boolean;
  get(provider: ProviderId): Promise<string | null>;
  set(provider: ProviderId, key: string): Promise<void>;
  remove(provider: ProviderId): Promise<void>;
}

type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

export function shellKeyStore(call: Invoke = invoke): KeyStore {
  return {
    persistent: true,
    async get(provider) {
      try {
        const key = await call<unknown>("ai_key_get", { provider });
        return typeof key === "string" && key !== "" ? key : null;
      } catch {
        // A credential-store failure reads as no key: the key form asks again.
        return null;
      }
    },
    set: (provider, key) => call<void>("ai_key_set", { provider, key: key.trim() }),
    remove: (provider) => call<void>("ai_key_delete", { provider }),
  };
}

export function memoryKeyStore(): KeyStore {
  const keys = new Map<ProviderId, string>();
  return {
    persistent: false,
    get: async (provider) => keys.get(provider) ?? null,
    set: async (provider, key) => {
      keys.set(provider, key.trim());
    },
    remove: async (provider) => {
      keys.delete(provider);
    },
  };
}

let pageStore: KeyStore | null = null;

/** The page's key store, chosen once by whether the page runs inside the shell. */
export function keyStore(): KeyStore {
  return (pageStore ??= inShell() ? shellKeyStore() : memoryKeyStore());
}
