// The shared fixture of the Expert Advisor's lines, read in place: the
// Expert Advisor's tests must produce these lines and the page's tests read
// them through the page's own decoding, so the two sides cannot drift apart.
// Only the page's tests import this file.
import text from "../../../../ea/tests/fixtures/ea_lines.jsonl?raw";

export type EaLine = { type: string; [k: string]: unknown };

/** The fixture's lines of one message type, in file order. */
export function eaLines(type: string): EaLine[] {
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l) as Record<string, unknown>)
    .filter((l): l is EaLine => l.type === type);
}
