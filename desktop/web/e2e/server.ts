// A tiny static server for the built page that sends the production content
// security policy with the build's script hashes added to script-src, the way
// the desktop shell serves the embedded files.
import { createServer, type Server } from "node:http";
import { createHash } from "node:crypto";
import { readFile, readdir } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

async function walk(dir: string): Promise<string[]> {
  const out: string[] = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...(await walk(p)));
    else out.push(p);
  }
  return out;
}

export async function scriptHashes(dist: string): Promise<string[]> {
  const files = (await walk(dist)).filter((f) => f.endsWith(".js"));
  const hashes = await Promise.all(
    files.map(async (f) => `'sha256-${createHash("sha256").update(await readFile(f)).digest("base64")}'`),
  );
  return hashes.sort();
}

export function productionPolicy(hashes: string[]): string {
  return [
    "default-src 'self'",
    ["script-src 'self'", ...hashes].join(" "),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "connect-src ipc: http://ipc.localhost https://api.anthropic.com https://generativelanguage.googleapis.com https://api.openai.com",
    "worker-src 'self' blob:",
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'self'",
  ].join("; ");
}

export interface StaticServer {
  url: string;
  requests: string[];
  close(): Promise<void>;
}

export async function startServer(dist: string): Promise<StaticServer> {
  const policy = productionPolicy(await scriptHashes(dist));
  const requests: string[] = [];
  const root = normalize(dist + sep);
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    const rel = path === "/" || path === "" ? "index.html" : path.slice(1);
    const file = normalize(join(root, rel));
    if (!file.startsWith(root)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers: Record<string, string> = {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "X-Content-Type-Options": "nosniff",
        "Cache-Control": "no-store",
      };
      if (file.endsWith(".html")) headers["Content-Security-Policy"] = policy;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const addr = server.address();
  if (!addr || typeof addr === "string") throw new Error("server has no port");
  return {
    url: `http://127.0.0.1:${addr.port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
