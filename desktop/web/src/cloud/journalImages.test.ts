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
