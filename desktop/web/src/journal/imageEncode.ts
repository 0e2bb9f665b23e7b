// Journal images are kept small: the longer side at most 1600 pixels and the
// file at most 921,600 bytes, trying a few qualities and sizes before giving up.

export const MAX_SIDE = 1600;
export const MAX_BYTES = 921_600;
export const QUALITIES = [0.86, 0.72] as const;
export const SIZE_STEPS = 4;
export const SHRINK = 0.75;
export const MAX_INPUT_BYTES = 40 * 1024 * 1024;
export const INPUT_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"];

export const TOO_LARGE_TO_STORE = "The image is too large to store";

/** The sizes tried, largest first: scaled to fit 1600 pixels, then three quarters each time. */
export function sizePlan(width: number, height: number): { width: number; height: number }[] {
  const first = Math.min(1, MAX_SIDE / Math.max(width, height, 1));
  const out: { width: number; height: number }[] = [];
  let f = first;
  for (let i = 0; i < SIZE_STEPS; i++) {
    out.push({ width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) });
    f *= SHRINK;
  }
  return out;
}

/** Encodes the picture at a size and quality as the type asked; null when the engine cannot produce that type. */
export type Encoder = (width: number, height: number, type: "image/webp" | "image/jpeg", quality: number) => Promise<Blob | null>;

/**
 * The first encoding of at most 921,600 bytes: WebP at 0.86 then 0.72 (JPEG
 * at the same qualities where the engine has no WebP encoder), at each size
 * of the plan in turn.
 */
export async function encodeForJournal(width: number, height: number, encode: Encoder): Promise<Blob> {
  let webp = true;
  for (const size of sizePlan(width, height)) {
    for (const q of QUALITIES) {
      let blob: Blob | null = null;
      if (webp) {
        blob = await encode(size.width, size.height, "image/webp", q);
        if (!blob) webp = false;
      }
      if (!webp) blob = await encode(size.width, size.height, "image/jpeg", q);
      if (blob && blob.size <= MAX_BYTES) return blob;
    }
  }
  throw new Error(TOO_LARGE_TO_STORE);
}

/** The check of an image the user adds, before it is decoded. */
export function inputProblem(file: { type: string; size: number }): string | null {
  if (!INPUT_TYPES.includes(file.type)) return "Choose a PNG, JPEG or WebP image";
  if (file.size > MAX_INPUT_BYTES) return "The image is larger than 40 MB";
  return null;
}

/** An encoder over a canvas holding the picture; a WebP request that comes back as another type means no WebP encoder. */
export function canvasEncoder(source: CanvasImageSource, srcWidth: number, srcHeight: number): Encoder {
  return (width, height, type, quality) =>
    new Promise((resolve) => {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      const ctx = c.getContext("2d");
      if (!ctx) return resolve(null);
      ctx.drawImage(source, 0, 0, srcWidth, srcHeight, 0, 0, width, height);
      c.toBlob((b) => resolve(b && b.type === type ? b : null), type, quality);
    });
}

/** Reads an added file into a journal image; refusals come as errors with the user's text. */
export async function encodeFile(file: Blob): Promise<Blob> {
  const p = inputProblem(file);
  if (p) throw new Error(p);
  let bmp: ImageBitmap;
  try {
    bmp = await createImageBitmap(file);
  } catch {
    throw new Error("Could not read that image");
  }
  try {
    return await encodeForJournal(bmp.width, bmp.height, canvasEncoder(bmp, bmp.width, bmp.height));
  } finally {
    bmp.close();
  }
}
