import { useRef, type HTMLAttributes, type ReactNode, type RefObject } from "react";
import { useDismiss, useInsideWindow } from "./dismiss";

/**
 * A popover under its anchor, kept inside the window, closed by Escape or a
 * press outside it. A press on the anchor is left to the anchor, which opens
 * and closes the popover itself.
 */
export function Popover({ anchor, onDismiss, children, ...rest }: { anchor: RefObject<HTMLElement | null>; onDismiss(): void; children: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, onDismiss, [anchor]);
  useInsideWindow(box, anchor);
  return (
    <div ref={box} {...rest}>
      {children}
    </div>
  );
}
