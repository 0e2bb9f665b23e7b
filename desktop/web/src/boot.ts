import { roleFromFragment } from "./contract/roles";

// The page's first script. The main window shows its top bar and the empty
// frame of its layout, rendered at build time from the same components, before
// the application's own chunk is even compiled; that chunk is imported only
// once this frame has been painted, and React's first commit replaces the
// frame in place. Other windows never show it.
const FRAME_ID = "vx-first-frame";

/** The address of the application's entry chunk, set by the build. */
declare const __VX_ENTRY__: string;

/** Puts the build's first frame into the root when this window is the main one. */
export function showFirstFrame(doc: Document, fragment: string): boolean {
  const frame = doc.getElementById(FRAME_ID);
  const root = doc.getElementById("root");
  frame?.remove();
  if (!(frame instanceof HTMLTemplateElement) || !root || root.firstChild) return false;
  if (roleFromFragment(fragment).kind !== "main") return false;
  root.append(frame.content.cloneNode(true));
  return true;
}

function start(): void {
  // A script element rather than import(): a load still under way waits for it. In the main window the
  // frame's paint usually comes after the load, so the application starts after it: a window listens for
  // events only once its application has run, and an event sent before that reaches no one.
  const run = () => {
    const entry = document.createElement("script");
    entry.type = "module";
    entry.crossOrigin = "";
    entry.src = __VX_ENTRY__;
    document.head.append(entry);
  };
  if (!showFirstFrame(document, location.hash) || document.visibilityState === "hidden") {
    run();
    return;
  }
  // A task queued from the frame's animation callback runs once that frame is
  // painted. A window that draws no frames yet (hidden, throttled) must not
  // wait for one: the timer starts the page regardless.
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 100);
}

start();
