import { expect, it } from "vitest";
import { moveCloudImages } from "./journalImages";
import type { ShotSave, ShotStore } from "./shots";

it("deletes a cloud image only after it is saved here, and leaves a failing one in the cloud", async () => {
  const order: string[] = [];
  const saved: ShotSave[] = [];
  const shots = {
    save: async (s: ShotSave) => {
      if (s.positionId === 2) throw new Error("disk full");
      order.push(`save ${s.positionId}`);
      saved.push(s);
      return {} as never;
    },
  } as unknown as ShotStore;
  const moved = await moveCloudImages({
    shots,
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      order.push(`${cmd}${args ? " " + String(args.id) : ""}`);
      return (cmd === "cloud_journal_images_all"
        ? [
            { id: "a", account: 7, positionId: 1, kind: "entry", createdAt: "2026-12-01T10:00:00Z" },
            { id: "b", account: 7, positionId: 2, kind: "exit", createdAt: "2026-12-01T10:00:00Z" },
          ]
        : null) as T;
    },
    bytes: async (_cmd, args) => {
      order.push(`read ${String(args.id)}`);
      return Uint8Array.from([255, 216, 255, 0]);
    },
  });
  expect(moved).toBe(1);
  expect(order).toEqual(["cloud_journal_images_all", "read a", "save 1", "cloud_journal_delete_image a", "read b"]);
  expect(saved[0]).toMatchObject({ scope: "live", owner: "7", kind: "entry", createdAt: Date.UTC(2026, 11, 1, 10) });
  expect(saved[0].image.type).toBe("image/jpeg");
});

import { PositionWatch } from "./autoCapture";

it("positions open at the connection are the baseline, not new trades", () => {
  const w = new PositionWatch();
  const t = (...ids: number[]) => ids.map((ticket) => ({ ticket }));
  expect(w.update(t(1), 0, true)).toBeNull();
  w.connected(5551, 1_000);
  expect(w.update(t(1, 2), 1_100, true)).toBeNull();
  expect(w.update(t(2, 3), 1_200, false)).toEqual({ opened: [3], closed: [1] });
  // without a first list, the baseline is the list at the first change more than 4 s later
  w.connected(5551, 10_000);
  expect(w.update(t(2, 3, 4), 12_000, false)).toBeNull();
  expect(w.update(t(2, 3, 4), 14_001, false)).toBeNull();
  expect(w.update(t(3, 4, 5), 15_000, false)).toEqual({ opened: [5], closed: [2] });
});

import { takesCloudNote, type BacktestNote } from "./backtestJournal";
import { EMPTY_ENTRY } from "./journal";

const local = (dirty: boolean, updatedAt: string): BacktestNote => ({
  key: "s:1",
  session: "s",
  positionId: 1,
  entry: { ...EMPTY_ENTRY, account: 0, positionId: 1, updatedAt },
  dirty,
});

it.each([
  ["no local note", undefined, "2026-01-01T00:00:00Z", true],
  ["a clean older local note", local(false, "2026-01-01T00:00:00Z"), "2026-01-02T00:00:00Z", true],
  ["a clean newer local note", local(false, "2026-01-03T00:00:00Z"), "2026-01-02T00:00:00Z", false],
  ["a dirty older local note", local(true, "2026-01-01T00:00:00Z"), "2026-01-02T00:00:00Z", false],
  ["a cloud note without a time", local(false, "2026-01-01T00:00:00Z"), undefined, false],
])("a cloud backtest note replaces %s: %s", (_n, l, cloud, want) => expect(takesCloudNote(l, cloud)).toBe(want));
