import * as shell from "../shell";
import type { BridgeCommand, BridgeUiEvent } from "../contract/types";
import { Listeners, type BridgeTransport, type ConnectionState } from "./types";

/** The bridge link inside the desktop shell: the event "mt5:event" and `send_bridge_command`. */
export class DesktopTransport implements BridgeTransport {
  readonly kind = "desktop" as const;
  private state: ConnectionState = "disconnected";
  private readonly events = new Listeners<BridgeUiEvent>();
  private readonly states = new Listeners<ConnectionState>();
  private stop: (() => Promise<void>) | null = null;
  private connecting: Promise<void> | null = null;

  private setState(s: ConnectionState) {
    if (this.state === s) return;
    this.state = s;
    this.states.emit(s);
  }

  connect(): Promise<void> {
    if (this.connecting) return this.connecting;
    this.setState("connecting");
    this.connecting = shell
      .listen("mt5:event", (payload) => {
        if (payload && typeof payload === "object" && typeof (payload as { type?: unknown }).type === "string") {
          this.events.emit(payload as BridgeUiEvent);
        }
      })
      .then(
        (stop) => {
          this.stop = stop;
          this.setState("connected");
        },
        (err) => {
          this.connecting = null;
          this.setState("disconnected");
          throw err;
        },
      );
    return this.connecting;
  }

  async disconnect(): Promise<void> {
    const stop = this.stop;
    this.stop = null;
    this.connecting = null;
    this.setState("disconnected");
    await stop?.();
  }

  async send(command: BridgeCommand): Promise<void> {
    await shell.invoke("send_bridge_command", { command });
  }

  subscribe(listener: (event: BridgeUiEvent) => void) {
    return this.events.add(listener);
  }

  onConnectionState(listener: (state: ConnectionState) => void) {
    listener(this.state);
    return this.states.add(listener);
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return shell.invoke<T>(cmd, args);
  }
}
