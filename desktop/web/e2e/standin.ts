// The shell stand-in for browser tests: a fake back end in the test process,
// reached from each page through an exposed binding, and an injected
// __VANTORIX_IPC__ that has exactly the shape the desktop shell provides
// (src/shell/README.md). Every call is recorded per window; bridge commands
// that ask for data are answered from fixtures with "mt5:event" pushes, which
// go to every listening window as the real back end broadcasts them.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { startServer, type StaticServer } from "./server";
import { DISCIPLINE_RULES, RISK_RULES, SYMBOLS, makeBars } from "./fixtures";

export interface Call {
  cmd: string;
  args: unknown;
  headers?: Record<string, string>;
  at: number;
}

export type Reply = { ok: unknown } | { ok64: string } | { err: unknown };
export type Handler = (label: string, args: any, backend: FakeBackend) => unknown | Promise<unknown>;

export class CommandError {
  constructor(readonly text: string) {}
}

function findChromium(): string {
  if (process.env.VANTORIX_CHROMIUM) return process.env.VANTORIX_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const p = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
      if (p) return p;
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH (scripts/install-deps installs it; VANTORIX_CHROMIUM overrides)");
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

const INIT = (label: string) => {
  const handlers = new Map<number, (m: unknown) => void>();
  let next = 1;
  const w = window as any;
  const b64ToBuf = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0)).buffer;
  const bufToB64 = (buf: ArrayBuffer) => {
    let s = "";
    const u = new Uint8Array(buf);
    for (let i = 0; i < u.length; i++) s += String.fromCharCode(u[i]);
    return btoa(s);
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    w.__vxReport?.(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
  });
  w.__VANTORIX_IPC__ = {
    label,
    async invoke(cmd: string, body: unknown, headers?: Record<string, string>) {
      if (typeof Blob !== "undefined" && body instanceof Blob) throw "a Blob body would crash the shell";
      const raw = body instanceof ArrayBuffer;
      const reply = await w.__vxInvoke(label, cmd, raw ? { body64: bufToB64(body as ArrayBuffer) } : { args: body }, headers ?? null);
      if ("err" in reply) throw reply.err;
      if ("ok64" in reply) return b64ToBuf(reply.ok64);
      return reply.ok;
    },
    registerHandler(fn: (m: unknown) => void) {
      const id = next++;
      handlers.set(id, fn);
      return id;
    },
    unregisterHandler(id: number) {
      handlers.delete(id);
    },
    deliver(id: number, message: unknown) {
      handlers.get(id)?.(message);
    },
  };
};

interface Listening {
  eventId: number;
  handler: number;
}

export interface Window {
  label: string;
  page: Page;
  calls: Call[];
  errors: string[];
  listens: Listening[];
}

export interface RulesState<T> {
  accountLogin: number | null;
  rules: T;
  pendingRules: T | null;
}

export class FakeBackend {
  readonly windows = new Map<string, Window>();
  readonly handlers = new Map<string, Handler>();
  /** Bridge commands answered from fixtures; a test replaces any of them. */
  readonly bridge = new Map<string, (label: string, command: any) => unknown>();
  /** The newest bar time the fixtures hand out (seconds), and the oldest they have. */
  ratesEnd = Math.floor(Date.now() / 1000);
  ratesOldest: number | undefined;
  /** Bars handed out for a fresh load (the request's count when unset). */
  ratesCount: number | undefined;
  symbols: unknown[] = SYMBOLS;
  history: unknown[] = [];
  risk: RulesState<unknown> = { accountLogin: null, rules: { ...RISK_RULES }, pendingRules: null };
  discipline: RulesState<unknown> = { accountLogin: null, rules: { ...DISCIPLINE_RULES }, pendingRules: null };
  cloud = { connected: false, email: null, apiUrl: null, lastSyncAt: null, syncedTrades: 0, lastError: null };
  private nextEventId = 1;
  context!: BrowserContext;
  server!: StaticServer;

  static async start(browser: Browser, dist = process.env.VANTORIX_E2E_DIST!): Promise<FakeBackend> {
    const b = new FakeBackend();
    b.server = await startServer(dist);
    b.context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await b.context.exposeBinding("__vxInvoke", (_src, label: string, cmd: string, req: any, headers: any) =>
      b.invoke(label, cmd, req, headers),
    );
    await b.context.exposeBinding("__vxReport", ({ page }, text: string) => {
      for (const w of b.windows.values()) if (w.page === page) w.errors.push(text);
    });
    return b;
  }

  async close() {
    await this.context.close();
    await this.server.close();
  }

  /** Opens a window as the shell does: a new page with its label and fragment. */
  async open(label: string, fragment = "", opts: { clock?: boolean } = {}): Promise<Window> {
    const page = await this.context.newPage();
    if (opts.clock) await page.clock.install();
    const w: Window = { label, page, calls: [], errors: [], listens: [] };
    this.windows.set(label, w);
    page.on("console", (m) => {
      if (m.type() === "error") w.errors.push(`console: ${m.text()}`);
    });
    page.on("pageerror", (e) => w.errors.push(`page error: ${e.message}`));
    page.on("close", () => {
      if (this.windows.get(label)?.page === page) this.windows.delete(label);
    });
    await page.addInitScript(INIT, label);
    await page.goto(`${this.server.url}/index.html${fragment ? "#" + fragment : ""}`);
    return w;
  }

  /** Sends BRIDGE_STATUS for a connected Expert Advisor. */
  async connectEa(accountLogin: number | null = 5551, eaVersion: string | null = "0.8.0") {
    await this.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion, accountLogin });
  }

  window(label: string): Window {
    const w = this.windows.get(label);
    if (!w) throw new Error(`no window ${label}`);
    return w;
  }

  /** Calls a window made, by command name (bridge commands by their type as "bridge:TYPE"). */
  callsOf(label: string, cmd: string): Call[] {
    const all = this.window(label).calls;
    if (cmd.startsWith("bridge:")) {
      const type = cmd.slice(7);
      return all.filter((c) => c.cmd === "send_bridge_command" && (c.args as any)?.command?.type === type);
    }
    return all.filter((c) => c.cmd === cmd);
  }

  /** Sends one "mt5:event" payload to every listening window (or to the given ones). */
  async emit(payload: unknown, labels?: string[]) {
    for (const w of [...this.windows.values()]) {
      if (labels && !labels.includes(w.label)) continue;
      for (const l of w.listens) {
        await w.page
          .evaluate(
            ([h, m]) => (window as any).__VANTORIX_IPC__.deliver(h, m),
            [l.handler, { event: "mt5:event", id: l.eventId, payload }] as const,
          )
          .catch(() => {});
      }
    }
  }

  on(cmd: string, h: Handler) {
    this.handlers.set(cmd, h);
  }

  private async invoke(
    label: string,
    cmd: string,
    req: { args?: unknown; body64?: string },
    headers: Record<string, string> | null,
  ): Promise<Reply> {
    const w = this.windows.get(label);
    const args = req.body64 !== undefined ? { body64: req.body64 } : req.args;
    w?.calls.push({ cmd, args, at: Date.now(), ...(headers ? { headers } : {}) });
    try {
      const reply = await this.dispatch(label, cmd, args);
      if (reply instanceof Uint8Array) return { ok64: Buffer.from(reply).toString("base64") };
      return { ok: reply === undefined ? null : reply };
    } catch (e) {
      if (e instanceof CommandError) return { err: e.text };
      if (e instanceof Error) return { err: e.message };
      return { err: typeof e === "string" ? e : String(e) };
    }
  }

  private async dispatch(label: string, cmd: string, args: any): Promise<unknown> {
    const w = this.windows.get(label);
    if (cmd === "plugin:event|listen") {
      const eventId = this.nextEventId++;
      w?.listens.push({ eventId, handler: args.handler });
      return eventId;
    }
    if (cmd === "plugin:event|unlisten") {
      if (w) w.listens = w.listens.filter((l) => l.eventId !== args.eventId);
      return null;
    }
    const h = this.handlers.get(cmd);
    if (h) return h(label, args, this);
    switch (cmd) {
      case "plugin:window|set_title":
        return null;
      case "send_bridge_command": {
        const c = args?.command;
        const answer = this.bridge.get(c?.type);
        if (answer) return answer(label, c);
        return this.answerBridge(c);
      }
      case "get_risk_rules":
        return this.risk;
      case "get_discipline_rules":
        return this.discipline;
      case "update_risk_rules":
        this.risk = { ...this.risk, rules: args.rules };
        return this.risk;
      case "update_discipline_rules":
        this.discipline = { ...this.discipline, rules: args.rules };
        return this.discipline;
      case "cloud_status":
        return this.cloud;
      case "open_chart_window": {
        let n = 1;
        while (this.windows.has(`chart-${n}`)) n++;
        const id = `chart-${n}`;
        const p = new URLSearchParams({ chart: args.symbol, tf: args.timeframe, id });
        await this.open(id, p.toString());
        return null;
      }
      case "open_panel_window": {
        const id = `panel-${String(args.panel).toLowerCase().replace(/_/g, "-")}`;
        if (!this.windows.has(id)) await this.open(id, `panel=${args.panel}`);
        return null;
      }
      default:
        return null;
    }
  }

  /** The default Expert Advisor: answers data requests with events to every window, as the bridge broadcasts them. */
  private async answerBridge(c: any): Promise<null> {
    if (!c) return null;
    const later = (payload: unknown) => setTimeout(() => void this.emit(payload), 0);
    switch (c.type) {
      case "GET_RATES": {
        const count = c.before === undefined && this.ratesCount !== undefined ? this.ratesCount : c.count;
        const bars = makeBars(c.symbol, c.timeframe, count, { before: c.before, end: this.ratesEnd, oldest: this.ratesOldest });
        later({ type: "RATES", requestId: c.requestId, symbol: c.symbol, timeframe: c.timeframe, bars, ...(c.before !== undefined ? { before: c.before } : {}) });
        break;
      }
      case "GET_SYMBOLS":
        later({ type: "SYMBOLS", requestId: c.requestId, items: this.symbols, done: true });
        break;
      case "GET_HISTORY":
        later({ type: "HISTORY", requestId: c.requestId, items: this.history });
        break;
    }
    return null;
  }
}
