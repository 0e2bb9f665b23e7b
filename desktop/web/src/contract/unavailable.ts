// The fixed texts some cloud screens show in place of a failure.

export const JOURNAL_NOT_AVAILABLE =
  "The trade journal is not available on the Vantorix server yet. It starts working after the next server update.";
export const BACKTESTS_NOT_AVAILABLE = "Saved backtests are not available on the Vantorix server yet.";

export const is404 = (text: string) => text.includes("(404)");

export function journalText(text: string): string {
  return is404(text) ? JOURNAL_NOT_AVAILABLE : text;
}

export function backtestText(text: string): string {
  return is404(text) ? BACKTESTS_NOT_AVAILABLE : text;
}
