// Provider failures as the user reads them, each with a kind the panel can
// act on (a cancelled run shows no error at all).

export type ProviderErrorKind =
  | "refusal"
  | "truncated"
  | "aborted"
  | "auth"
  | "permission"
  | "billing"
  | "rate_limit"
  | "overloaded"
  | "network"
  | "provider"
  | "bad_response";

export class ProviderError extends Error {
  constructor(
    readonly kind: ProviderErrorKind,
    message: string,
  ) {
    super(message);
    this.name = kind === "aborted" ? "AbortError" : "ProviderError";
  }
}

export const CANCELLED_TEXT = "Cancelled.";
export const NO_CONNECTION_TEXT = "Could not reach the AI provider. Check your internet connection.";

export function cancelled(): ProviderError {
  return new ProviderError("aborted", CANCELLED_TEXT);
}

export function truncated(who: string): ProviderError {
  return new ProviderError("truncated", `${who} ran out of room before finishing its answer. Try again.`);
}

/** The message of a provider's JSON error body (`error.message`), if there is one. */
export function bodyMessage(body: unknown): string | null {
  if (typeof body !== "object" || body === null) return null;
  const err = (body as { error?: unknown }).error;
  if (typeof err === "object" && err !== null && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return null;
}

/** Google's and OpenAI's failures by HTTP status; `who` is "Gemini" or "OpenAI". */
export function httpError(who: string, status: number, message: string | null): ProviderError {
  const lower = (message ?? "").toLowerCase();
  if (status === 401 || (status === 400 && (lower.includes("api key") || lower.includes("api_key")))) {
    return new ProviderError("auth", `${who} rejected this API key. Check it and try again.`);
  }
  if (status === 403 || status === 404) {
    return new ProviderError("permission", `This key has no access to the selected ${who} model.`);
  }
  if (status === 429) {
    if (lower.includes("quota") || lower.includes("billing") || lower.includes("insufficient")) {
      return new ProviderError("billing", `Your ${who} account is out of quota or credit.`);
    }
    return new ProviderError("rate_limit", `${who} rate limit reached. Wait a minute and try again.`);
  }
  if (status === 503 || status === 529) {
    return new ProviderError("overloaded", `${who} is busy right now. Try again shortly.`);
  }
  return new ProviderError("provider", `${who}: ${message ?? `HTTP ${status}`}`);
}

export const ANTHROPIC_CREDIT_TEXT =
  "Your Anthropic account is out of credit. Add credit under Billing in the Anthropic Console, then try again.";

/** The parts of the Anthropic client's error classes that the mapping reads. */
export interface AnthropicErrorClasses {
  APIError: abstract new (...args: never[]) => Error;
  APIUserAbortError: abstract new (...args: never[]) => Error;
  APIConnectionError: abstract new (...args: never[]) => Error;
}

export function anthropicError(err: unknown, classes: AnthropicErrorClasses): ProviderError {
  if (err instanceof ProviderError) return err;
  if (err instanceof classes.APIUserAbortError || (err instanceof Error && err.name === "AbortError")) return cancelled();
  if (err instanceof classes.APIConnectionError) {
    return new ProviderError("network", "Could not reach Anthropic. Check your internet connection.");
  }
  if (err instanceof classes.APIError) {
    const e = err as Error & { status?: number; error?: unknown; apiMessage?: string | null; type?: string | null };
    const status = e.status;
    const type = e.type ?? null;
    if (status === 401 || type === "authentication_error") {
      return new ProviderError("auth", "Anthropic rejected this API key. Check it and try again.");
    }
    if (status === 403 || status === 404 || type === "permission_error" || type === "not_found_error") {
      return new ProviderError("permission", "This key has no access to the selected Claude model.");
    }
    if (status === 402 || type === "billing_error") return new ProviderError("billing", ANTHROPIC_CREDIT_TEXT);
    if (status === 429 || type === "rate_limit_error") {
      return new ProviderError("rate_limit", "Anthropic rate limit reached. Wait a minute and try again.");
    }
    if (status === 503 || status === 529 || type === "overloaded_error") {
      return new ProviderError("overloaded", "Claude is busy right now. Try again shortly.");
    }
    const message = e.apiMessage ?? bodyMessage(e.error) ?? e.message;
    const lower = message.toLowerCase();
    const billing = lower.includes("credit balance") || lower.includes("billing");
    return new ProviderError(billing ? "billing" : "provider", `Anthropic: ${message}`);
  }
  return new ProviderError("provider", `Anthropic: ${err instanceof Error ? err.message : String(err)}`);
}
