// The three AI providers, called from the page with the user's own key.
// Google and OpenAI are plain HTTPS requests; Anthropic goes through its
// published client library, loaded only the first time it is needed.
import { PROVIDERS, type Model } from "./catalog";
import { SCHEMA_NAME, SYSTEM_TEXT, VERDICT_SCHEMA } from "./prompt";
import {
  anthropicError,
  bodyMessage,
  cancelled,
  httpError,
  NO_CONNECTION_TEXT,
  ProviderError,
  truncated,
  type AnthropicErrorClasses,
} from "./errors";

export const MAX_OUTPUT_TOKENS = 16_000;

export interface Usage {
  inputTokens: number;
  outputTokens: number;
}

export interface ModelAnswer {
  text: string;
  usage?: Usage;
}

/** The slice of the Anthropic client library this module uses. */
export interface AnthropicModule extends AnthropicErrorClasses {
  default: new (opts: {
    apiKey: string;
    dangerouslyAllowBrowser: boolean;
    maxRetries: number;
    fetch?: typeof fetch;
  }) => AnthropicClient;
}

interface AnthropicClient {
  models: { retrieve(id: string, params?: unknown, opts?: { signal?: AbortSignal }): Promise<unknown> };
  beta: {
    messages: {
      stream(body: Record<string, unknown>, opts?: { signal?: AbortSignal }): { finalMessage(): Promise<AnthropicMessage> };
    };
  };
}

interface AnthropicMessage {
  stop_reason?: string | null;
  content?: { type: string; text?: string }[];
  usage?: { input_tokens?: number; output_tokens?: number };
}

export interface ProviderDeps {
  fetch: typeof fetch;
  loadAnthropic: () => Promise<AnthropicModule>;
}

export const defaultDeps: ProviderDeps = {
  fetch: (...args) => globalThis.fetch(...args),
  loadAnthropic: () => import("@anthropic-ai/sdk") as unknown as Promise<AnthropicModule>,
};

// ---------------------------------------------------------------------------
// Plain HTTPS providers

/** As long as the Anthropic client library waits by default. */
export const ANSWER_TIMEOUT_MS = 10 * 60_000;

async function send(
  deps: ProviderDeps,
  who: string,
  url: string,
  init: RequestInit & { signal?: AbortSignal },
): Promise<unknown> {
  const outer = init.signal;
  if (outer?.aborted) throw cancelled();
  // The caller's cancellation and our own time limit end the request alike;
  // only the first reads as "Cancelled.".
  const ctl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    ctl.abort();
  }, ANSWER_TIMEOUT_MS);
  const onAbort = () => ctl.abort();
  outer?.addEventListener("abort", onAbort, { once: true });
  const failed = (err: unknown): ProviderError => {
    if (timedOut) return new ProviderError("network", `${who} did not answer in time. Try again.`);
    if (outer?.aborted || (err instanceof Error && err.name === "AbortError")) return cancelled();
    return new ProviderError("network", NO_CONNECTION_TEXT);
  };
  let res: Response;
  let body: unknown = null;
  try {
    try {
      res = await deps.fetch(url, { ...init, signal: ctl.signal });
    } catch (err) {
      throw failed(err);
    }
    try {
      const raw = await res.text();
      body = raw === "" ? null : JSON.parse(raw);
    } catch (err) {
      if (timedOut || outer?.aborted || (err instanceof Error && err.name === "AbortError")) throw failed(err);
      body = null;
    }
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", onAbort);
  }
  if (!res.ok) throw httpError(who, res.status, bodyMessage(body));
  if (typeof body !== "object" || body === null) {
    throw new ProviderError("bad_response", `${who} returned an answer that was not valid JSON. Try again.`);
  }
  return body;
}

const GOOGLE_REFUSALS = new Set(["SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"]);

interface GoogleReply {
  promptFeedback?: { blockReason?: string };
  candidates?: { finishReason?: string; content?: { parts?: { text?: string; thought?: boolean }[] } }[];
  usageMetadata?: { promptTokenCount?: number; candidatesTokenCount?: number; thoughtsTokenCount?: number };
}

function googleModelUrl(model: Model): string {
  return `${PROVIDERS.google.apiHost}/v1beta/models/${encodeURIComponent(model.id)}`;
}

async function askGoogle(deps: ProviderDeps, model: Model, key: string, prompt: string, signal?: AbortSignal): Promise<ModelAnswer> {
  const body = {
    systemInstruction: { parts: [{ text: SYSTEM_TEXT }] },
    contents: [{ role: "user", parts: [{ text: prompt }] }],
    generationConfig: {
      responseMimeType: "application/json",
      responseJsonSchema: VERDICT_SCHEMA,
      maxOutputTokens: MAX_OUTPUT_TOKENS,
    },
  };
  const reply = (await send(deps, "Gemini", `${googleModelUrl(model)}:generateContent`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-goog-api-key": key },
    body: JSON.stringify(body),
    signal,
  })) as GoogleReply;
  const first = reply.candidates?.[0];
  if (reply.promptFeedback?.blockReason || (first?.finishReason && GOOGLE_REFUSALS.has(first.finishReason))) {
    throw new ProviderError("refusal", "Gemini declined to analyse this chart.");
  }
  if (first?.finishReason === "MAX_TOKENS") throw truncated("Gemini");
  const text = (first?.content?.parts ?? [])
    .filter((p) => !p.thought && typeof p.text === "string")
    .map((p) => p.text)
    .join("");
  const u = reply.usageMetadata;
  return {
    text,
    usage: u ? { inputTokens: u.promptTokenCount ?? 0, outputTokens: (u.candidatesTokenCount ?? 0) + (u.thoughtsTokenCount ?? 0) } : undefined,
  };
}

interface OpenAiReply {
  status?: string;
  incomplete_details?: { reason?: string } | null;
  output?: { type?: string; content?: { type?: string; text?: string; refusal?: string }[] }[];
  usage?: { input_tokens?: number; output_tokens?: number };
}

function openAiHeaders(key: string): Record<string, string> {
  return { "content-type": "application/json", Authorization: `Bearer ${key}` };
}

async function askOpenAi(deps: ProviderDeps, model: Model, key: string, prompt: string, signal?: AbortSignal): Promise<ModelAnswer> {
  const body = {
    model: model.id,
    instructions: SYSTEM_TEXT,
    input: prompt,
    max_output_tokens: MAX_OUTPUT_TOKENS,
    reasoning: { effort: "high" },
    text: { format: { type: "json_schema", name: SCHEMA_NAME, schema: VERDICT_SCHEMA, strict: true } },
  };
  const reply = (await send(deps, "OpenAI", `${PROVIDERS.openai.apiHost}/v1/responses`, {
    method: "POST",
    headers: openAiHeaders(key),
    body: JSON.stringify(body),
    signal,
  })) as OpenAiReply;
  if (reply.status === "incomplete") {
    if (reply.incomplete_details?.reason === "max_output_tokens") throw truncated("OpenAI");
    throw new ProviderError("provider", "OpenAI stopped before answering.");
  }
  const contents = (reply.output ?? []).filter((o) => o.type === "message").flatMap((o) => o.content ?? []);
  if (contents.some((c) => c.type === "refusal")) throw new ProviderError("refusal", "OpenAI declined to analyse this chart.");
  const text = contents
    .filter((c) => c.type === "output_text" && typeof c.text === "string")
    .map((c) => c.text)
    .join("");
  const u = reply.usage;
  return { text, usage: u ? { inputTokens: u.input_tokens ?? 0, outputTokens: u.output_tokens ?? 0 } : undefined };
}

// ---------------------------------------------------------------------------
// Anthropic

async function anthropic(deps: ProviderDeps, key: string): Promise<{ mod: AnthropicModule; client: AnthropicClient }> {
  let mod: AnthropicModule;
  try {
    mod = await deps.loadAnthropic();
  } catch (err) {
    throw new ProviderError("provider", `Anthropic: ${err instanceof Error ? err.message : String(err)}`);
  }
  const client = new mod.default({
    apiKey: key,
    dangerouslyAllowBrowser: true,
    maxRetries: 2,
    ...(deps.fetch === defaultDeps.fetch ? {} : { fetch: deps.fetch }),
  });
  return { mod, client };
}

async function askAnthropic(deps: ProviderDeps, model: Model, key: string, prompt: string, signal?: AbortSignal): Promise<ModelAnswer> {
  if (signal?.aborted) throw cancelled();
  const { mod, client } = await anthropic(deps, key);
  let message: AnthropicMessage;
  try {
    message = await client.beta.messages
      .stream(
        {
          model: model.id,
          max_tokens: MAX_OUTPUT_TOKENS,
          betas: ["server-side-fallback-2026-07-01"],
          fallbacks: "default",
          system: SYSTEM_TEXT,
          messages: [{ role: "user", content: prompt }],
          output_config: { effort: "high", format: { type: "json_schema", schema: VERDICT_SCHEMA } },
        },
        { signal },
      )
      .finalMessage();
  } catch (err) {
    if (signal?.aborted) throw cancelled();
    throw anthropicError(err, mod);
  }
  if (message.stop_reason === "refusal") throw new ProviderError("refusal", "Claude declined to analyse this chart.");
  if (message.stop_reason === "max_tokens") throw truncated("Claude");
  const text = (message.content ?? [])
    .filter((b) => b.type === "text" && typeof b.text === "string")
    .map((b) => b.text)
    .join("");
  const u = message.usage;
  return { text, usage: u ? { inputTokens: u.input_tokens ?? 0, outputTokens: u.output_tokens ?? 0 } : undefined };
}

// ---------------------------------------------------------------------------

/** Sends the prompt to the model's provider and returns the raw answer text. */
export function askModel(model: Model, key: string, prompt: string, signal?: AbortSignal, deps: ProviderDeps = defaultDeps): Promise<ModelAnswer> {
  switch (model.provider) {
    case "google":
      return askGoogle(deps, model, key, prompt, signal);
    case "openai":
      return askOpenAi(deps, model, key, prompt, signal);
    case "anthropic":
      return askAnthropic(deps, model, key, prompt, signal);
  }
}

/** A cheap call that proves the key works for the model: looking the model up. */
export async function testKey(model: Model, key: string, signal?: AbortSignal, deps: ProviderDeps = defaultDeps): Promise<void> {
  switch (model.provider) {
    case "google":
      await send(deps, "Gemini", googleModelUrl(model), { method: "GET", headers: { "x-goog-api-key": key }, signal });
      return;
    case "openai":
      await send(deps, "OpenAI", `${PROVIDERS.openai.apiHost}/v1/models/${encodeURIComponent(model.id)}`, {
        method: "GET",
        headers: { Authorization: `Bearer ${key}` },
        signal,
      });
      return;
    case "anthropic": {
      if (signal?.aborted) throw cancelled();
      const { mod, client } = await anthropic(deps, key);
      try {
        await client.models.retrieve(model.id, undefined, { signal });
      } catch (err) {
        if (signal?.aborted) throw cancelled();
        throw anthropicError(err, mod);
      }
    }
  }
}
