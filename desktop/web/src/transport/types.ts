import type { BridgeCommand, BridgeUiEvent } from "../contract/types";

export type ConnectionState = "disconnected" | "connecting" | "connected";

/**
 * One per window: the bridge link and the road to the application's
 * commands. Inside the desktop shell it is the shell's IPC; outside, the
 * in-page simulator.
 */
export interface BridgeTransport {
  readonly kind: "desktop" | "mock";
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  /** Resolves once the command was handed on; rejects with the refusal or error text. */
  send(command: BridgeCommand): Promise<void>;
  subscribe(listener: (event: BridgeUiEvent) => void): () => void;
  /** Calls the listener at once with the current state, then on every change. */
  onConnectionState(listener: (state: ConnectionState) => void): () => void;
  /** Invokes an application command with a JSON argument object; rejects with an Error whose message is the text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

export class Listeners<T> {
  private readonly set = new Set<(v: T) => void>();
  add(fn: (v: T) => void): () => void {
    this.set.add(fn);
    return () => this.set.delete(fn);
  }
  emit(v: T) {
    for (const fn of [...this.set]) {
      try {
        fn(v);
      } catch (err) {
        console.warn("listener failed", err);
      }
    }
  }
}
