import { useRef, type ReactNode } from "react";
import { useDismiss } from "./dismiss";

/**
 * A modal dialog's frame: the backdrop, a head when there is one, the body and the row of buttons at the foot.
 * Escape and a press on the backdrop dismiss it (as its Cancel or Close does).
 */
export function Dialog({ label, width, className = "vx-dialog", head, foot, onDismiss, children }: { label: string; width?: string; className?: string; head?: ReactNode; foot: ReactNode; onDismiss: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, onDismiss);
  return (
    <div className="vx-dialog-backdrop" role="dialog" aria-modal="true" aria-label={label}>
      <div className={className} style={width ? { width } : undefined} ref={box}>
        {head && <div className="vx-dialog-head">{head}</div>}
        <div className="vx-dialog-body">{children}</div>
        <div className="vx-dialog-foot">{foot}</div>
      </div>
    </div>
  );
}

/** A dialog with a body and a Close button. */
export function CloseableDialog({ label, className, head, onClose, children }: { label: string; className?: string; head?: ReactNode; onClose: () => void; children: ReactNode }) {
  return (
    <Dialog
      label={label}
      className={className}
      head={head}
      onDismiss={onClose}
      foot={
        <button type="button" className="vx-btn" onClick={onClose}>
          Close
        </button>
      }
    >
      {children}
    </Dialog>
  );
}
