import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

// Every popover, menu and dialog closes on Escape and on a press outside it.
// Open layers stack: Escape and an outside press reach only the one opened
// last, so closing a menu inside a dialog leaves the dialog open, and the
// Escape a layer takes does not also reach the chart (where it would cancel
// a staged order or an unfinished drawing).

interface Layer {
  box: RefObject<HTMLElement | null>;
  keep: RefObject<HTMLElement | null>[];
  dismiss: () => void;
}

const layers: Layer[] = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  e.stopPropagation();
  e.preventDefault();
  top.dismiss();
}

// A press is taken from its pointerdown, or from its mousedown where no pointerdown came: a press made while
// another button is held brings only a mousedown, and in the desktop window so does the press that follows a
// right click (the right button's release goes unreported). A mousedown that follows a pointerdown is the same press.
let pointerPress = false;

function onPointerDown(e: PointerEvent) {
  pointerPress = true;
  setTimeout(() => (pointerPress = false), 0);
  onPress(e);
}

function onMouseDown(e: MouseEvent) {
  if (pointerPress) return;
  onPress(e);
}

function onPress(e: MouseEvent) {
  const top = layers[layers.length - 1];
  if (!top) return;
  const t = e.target as Node | null;
  if (!t || !t.isConnected) return;
  if (top.box.current?.contains(t)) return;
  if (top.keep.some((k) => k.current?.contains(t))) return;
  // The press goes on to whatever it landed on: dismissing never swallows a click.
  top.dismiss();
}

function push(layer: Layer) {
  if (!layers.length) {
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("mousedown", onMouseDown, true);
  }
  layers.push(layer);
}

function pop(layer: Layer) {
  const i = layers.indexOf(layer);
  if (i >= 0) layers.splice(i, 1);
  if (!layers.length) {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("pointerdown", onPointerDown, true);
    window.removeEventListener("mousedown", onMouseDown, true);
  }
}

/**
 * Closes a layer on Escape and on a press outside `box`. Presses inside any of
 * `keep` (the button that toggles the layer) are not outside: that button
 * closes it itself.
 */
export function useDismiss(box: RefObject<HTMLElement | null>, dismiss: () => void, keep: RefObject<HTMLElement | null>[] = [], enabled = true) {
  const latest = useRef(dismiss);
  latest.current = dismiss;
  const keepRef = useRef(keep);
  keepRef.current = keep;
  useEffect(() => {
    if (!enabled) return;
    const layer: Layer = {
      box,
      get keep() {
        return keepRef.current;
      },
      dismiss: () => latest.current(),
    };
    push(layer);
    return () => pop(layer);
  }, [box, enabled]);
}

const MARGIN = 4;

/**
 * Places a fixed-position element under its anchor (right edges aligned),
 * or above it when there is no room below, or at its left (tops aligned) so
 * that what lies under the anchor stays free; always inside the window: a
 * popover never runs past an edge or hides inside a scrolled panel.
 */
export function useInsideWindow(box: RefObject<HTMLElement | null>, anchor: RefObject<HTMLElement | null>, side: "below" | "left" = "below") {
  useLayoutEffect(() => {
    const place = () => {
      const el = box.current;
      const a = anchor.current;
      if (!el || !a) return;
      const vw = document.documentElement.clientWidth;
      const vh = document.documentElement.clientHeight;
      el.style.position = "fixed";
      el.style.right = "auto";
      el.style.bottom = "auto";
      el.style.maxWidth = `${vw - 2 * MARGIN}px`;
      el.style.maxHeight = `${vh - 2 * MARGIN}px`;
      el.style.overflow = "auto";
      const r = a.getBoundingClientRect();
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      const clampX = (x: number) => Math.max(MARGIN, Math.min(x, vw - MARGIN - w));
      const clampY = (y: number) => Math.max(MARGIN, Math.min(y, vh - MARGIN - h));
      if (side === "left") {
        el.style.left = `${clampX(r.left - 4 - w)}px`;
        el.style.top = `${clampY(r.top)}px`;
        return;
      }
      let top = r.bottom + 2;
      if (top + h > vh - MARGIN) top = r.top - 2 - h >= MARGIN ? r.top - 2 - h : clampY(top);
      el.style.left = `${clampX(r.right - w)}px`;
      el.style.top = `${top}px`;
    };
    place();
    const ro = new ResizeObserver(place);
    if (box.current) ro.observe(box.current);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [box, anchor, side]);
}
