import type { ReactNode } from "react";

/** A modal dialog's frame: the backdrop, a head when there is one, the body and the row of buttons at the foot. */
export function Dialog({ label, width, className = "vx-dialog", head, foot, children }: { label: string; width?: string; className?: string; head?: ReactNode; foot: ReactNode; children: ReactNode }) {
  return (
    <div className="vx-dialog-backdrop" role="dialog" aria-modal="true" aria-label={label}>
      <div className={className} style={width ? { width } : undefined}>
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
