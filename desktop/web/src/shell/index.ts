// The only module that talks to the desktop shell's injected object.
// The object's shape, and the argument shapes of the three plugin commands,
// are written down in ./README.md; the GTK backend's user script and the
// test stand-in implement exactly that.

export type EventMessage = { event: string; id: number; payload: unknown };

export interface VantorixIpc {
  readonly label: string;
  invoke(cmd: string, body: unknown, headers?: Record<string, string>): Promise<unknown>;
  registerHandler(fn: (message: EventMessage) => void): number;
  unregisterHandler(handler: number): void;
  deliver(handler: number, message: EventMessage): void;
}

declare global {
  interface Window {
    __VANTORIX_IPC__?: VantorixIpc;
  }
}

function ipc(): VantorixIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__VANTORIX_IPC__;
}

/** True when the page runs inside the desktop application. */
export function inShell(): boolean {
  return ipc() !== undefined;
}

/** The window's label as the shell knows it, or undefined outside the shell. */
export function windowLabel(): string | undefined {
  return ipc()?.label;
}

/** Turns any rejection value into the text a screen shows. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** Drops keys whose value is undefined, as the command contract requires. */
export function compactArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function shellOrThrow(): VantorixIpc {
  const s = ipc();
  if (!s) throw new Error("Not running inside the Vantorix desktop application");
  return s;
}

/** Invokes a command with one JSON argument object. Rejects with the command's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shellOrThrow();
  try {
    return (await s.invoke(cmd, compactArgs(args))) as T;
  } catch (err) {
    throw new Error(errorText(err));
  }
}

/**
 * Invokes a raw-body command: the bytes are the whole body and the parameters
 * travel as headers. A Blob is turned into an ArrayBuffer first: the engine
 * crashes on a Blob body sent to the command scheme.
 */
export async function invokeRaw<T = unknown>(
  cmd: string,
  bytes: ArrayBuffer | Uint8Array | Blob,
  headers: Record<string, string>,
): Promise<T> {
  const s = shellOrThrow();
  let body: ArrayBuffer;
  if (bytes instanceof ArrayBuffer) body = bytes;
  else if (bytes instanceof Uint8Array) body = bytes.slice().buffer as ArrayBuffer;
  else body = await bytes.arrayBuffer();
  try {
    return (await s.invoke(cmd, body, headers)) as T;
  } catch (err) {
    throw new Error(errorText(err));
  }
}

/** Invokes a command whose reply is bytes. */
export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const reply = await invoke<unknown>(cmd, args);
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new Error(`${cmd} did not answer with bytes`);
}

/**
 * Listens to an application event; resolves with the function that stops
 * listening once the shell has registered the listener.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  const s = shellOrThrow();
  const handlerId = s.registerHandler((message) => {
    if (message.event === event) handler(message.payload);
  });
  let eventId: number;
  try {
    eventId = (await s.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    })) as number;
  } catch (err) {
    s.unregisterHandler(handlerId);
    throw new Error(errorText(err));
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    s.unregisterHandler(handlerId);
    try {
      await s.invoke("plugin:event|unlisten", { event, eventId });
    } catch {
      // The window is going away; nothing useful to do with a failure here.
    }
  };
}

/** Sets the native window title; a failure is ignored on purpose. */
export async function setWindowTitle(title: string): Promise<void> {
  if (typeof document !== "undefined") document.title = title;
  const s = ipc();
  if (!s) return;
  try {
    await s.invoke("plugin:window|set_title", { label: s.label, value: title });
  } catch {
    // ignored: the page title already changed
  }
}
