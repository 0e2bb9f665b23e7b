// Where the titles of the chart's trade lines go. Each sits at the right edge
// of the price pane on its line; one that would cover another title, or the
// Bid and Ask tags (with the candle timer beside the Bid), moves left of it,
// and one near the pane's top or bottom edge stays whole inside the pane.

export const LABEL_H = 16;
/** The width the chart gives the "Bid" and "Ask" tags at the pane's right edge (with room to spare). */
export const BID_ASK_TAG_PX = 32;
const GAP = 4;

/** A title or tag: its centre line (pixels from the pane's top), its width and its height (a title's when not given). */
export interface LabelBox {
  y: number;
  width: number;
  height?: number;
}

/** Each label's centre and its distance from the pane's right edge, in the order given. */
export function placeLabels(labels: readonly LabelBox[], reserved: readonly LabelBox[], paneHeight: number): { y: number; offset: number }[] {
  const half = LABEL_H / 2;
  const taken: { top: number; bottom: number; from: number; to: number }[] = reserved.map((r) => {
    const h = (r.height ?? LABEL_H) / 2;
    return { top: r.y - h, bottom: r.y + h, from: 0, to: r.width };
  });
  return labels.map((l) => {
    const y = paneHeight >= LABEL_H ? Math.min(Math.max(l.y, half), paneHeight - half) : l.y;
    let offset = 0;
    for (let moved = true; moved; ) {
      moved = false;
      for (const t of taken) {
        if (y + half <= t.top || y - half >= t.bottom) continue;
        if (offset >= t.to + GAP || offset + l.width + GAP <= t.from) continue;
        offset = t.to + GAP;
        moved = true;
      }
    }
    taken.push({ top: y - half, bottom: y + half, from: offset, to: offset + l.width });
    return { y, offset };
  });
}
