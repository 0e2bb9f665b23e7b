// Moves the journal's images held in the cloud onto this computer. A cloud
// copy is deleted only after the image is saved here; an item that fails
// stays in the cloud for a later run.
import { isRecord } from "../contract/storage";
import { isShotKind, sniffMime } from "./journal";
import type { ShotStore } from "./shots";

interface CloudImage {
  id: string;
  account: number;
  positionId: number;
  kind: "entry" | "exit" | "manual";
  createdAt: number | undefined;
}

function readItems(v: unknown): CloudImage[] {
  const list = Array.isArray(v) ? v : isRecord(v) && Array.isArray(v.items) ? v.items : [];
  const out: CloudImage[] = [];
  for (const i of list) {
    if (!isRecord(i) || typeof i.id !== "string" || typeof i.positionId !== "number" || !isShotKind(i.kind)) continue;
    const t = typeof i.createdAt === "string" ? Date.parse(i.createdAt) : typeof i.createdAt === "number" ? i.createdAt : NaN;
    out.push({ id: i.id, account: typeof i.account === "number" ? i.account : 0, positionId: i.positionId, kind: i.kind, createdAt: Number.isFinite(t) ? t : undefined });
  }
  return out;
}

export interface MoveDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  bytes(cmd: string, args: Record<string, unknown>): Promise<Uint8Array>;
  shots: ShotStore;
  log?: (msg: string, err: unknown) => void;
}

/** Moves every cloud image; resolves with how many moved. Rejects only when the list itself cannot be read. */
export async function moveCloudImages(d: MoveDeps): Promise<number> {
  const items = readItems(await d.invoke("cloud_journal_images_all"));
  let moved = 0;
  for (const it of items) {
    try {
      const bytes = await d.bytes("cloud_journal_image", { id: it.id });
      const image = new Blob([bytes.slice().buffer as ArrayBuffer], { type: sniffMime(bytes) });
      await d.shots.save({ scope: "live", owner: String(it.account), positionId: it.positionId, kind: it.kind, image, createdAt: it.createdAt });
      await d.invoke("cloud_journal_delete_image", { id: it.id });
      moved++;
    } catch (err) {
      d.log?.(`Journal image ${it.id} stays in the cloud:`, err);
    }
  }
  return moved;
}

const movedFor = new Set<string>();

/** Runs the move once per e-mail for the life of the window (again after a failure of the whole move). */
export async function moveOncePerEmail(email: string, d: MoveDeps): Promise<number> {
  if (movedFor.has(email)) return 0;
  movedFor.add(email);
  try {
    return await moveCloudImages(d);
  } catch (err) {
    movedFor.delete(email);
    d.log?.("Journal images not moved:", err);
    return 0;
  }
}
