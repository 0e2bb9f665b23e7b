import { useEffect, useRef, useState } from "react";
import { Camera } from "lucide-react";
import { useTerminal, terminal } from "../../store/window";
import { useBacktest } from "../../backtest/window";
import * as shell from "../../shell";
import { canvasBlob, framedChart } from "../chartImage";
import { chartFileName } from "../journal";
import { Popover } from "../../kit/Popover";

const SHORT_MS = 2_500;
const LONG_MS = 6_000;

function noteFor(simulated: boolean, replay: boolean) {
  return [simulated ? "Simulator" : "", replay ? "Replay" : ""].filter(Boolean).join(" · ");
}

/** The chart's screenshot button: copies or saves the framed chart. */
export function ChartScreenshot() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const [msg, setMsg] = useState<{ text: string; folder: boolean } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const simulated = useTerminal((s) => s.transport?.kind === "mock");
  const replay = useBacktest((s) => s.replay.phase !== "off");

  const say = (text: string, folder = false) => {
    if (timer.current) clearTimeout(timer.current);
    setMsg({ text, folder });
    timer.current = setTimeout(() => setMsg(null), folder ? LONG_MS : SHORT_MS);
  };
  const frame = () => {
    const s = terminal.getState();
    const c = framedChart(s.activeSymbol, s.timeframe, noteFor(simulated, replay));
    if (!c) throw new Error("The chart is not ready yet");
    return { canvas: c, name: chartFileName(s.activeSymbol, s.timeframe) };
  };
  const image = async () => {
    const { canvas, name } = frame();
    return { blob: await canvasBlob(canvas), name };
  };
  const copy = async () => {
    setOpen(false);
    try {
      const { canvas } = frame();
      if (typeof ClipboardItem === "undefined" || !navigator.clipboard?.write) return say("Copying images is not supported here; use Save instead");
      // The clipboard takes a write only while the user's click or key press
      // is being handled, so the item goes to it now, in that same turn, with
      // the picture it will hold still being encoded.
      await navigator.clipboard.write([new ClipboardItem({ "image/png": canvasBlob(canvas) })]);
      say("Chart image copied");
    } catch (e) {
      say(e instanceof Error && e.message === "The chart is not ready yet" ? e.message : "Copying images is not supported here; use Save instead");
    }
  };
  const save = async () => {
    setOpen(false);
    try {
      const { blob, name } = await image();
      if (shell.inShell()) {
        await shell.invokeRaw("save_snapshot", blob, { "x-file-name": name });
        say("Saved to Pictures\\Vantorix", true);
      } else {
        const url = URL.createObjectURL(blob);
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        a.click();
        setTimeout(() => URL.revokeObjectURL(url), 10_000);
        say("Image downloaded");
      }
    } catch (e) {
      say(e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      if (e.ctrlKey && e.shiftKey && (e.key === "S" || e.key === "s")) {
        e.preventDefault();
        void copy();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <div className="vx-cloud-anchor">
      <button ref={anchor} type="button" className="vx-icon-btn" title="Chart screenshot (Ctrl+Shift+S copies)" aria-label="Chart screenshot (Ctrl+Shift+S copies)" onClick={() => setOpen((o) => !o)}>
        <Camera size={14} />
      </button>
      {open && (
        <Popover anchor={anchor} onDismiss={() => setOpen(false)} className="vx-popover vx-cloud-panel" role="menu" aria-label="Chart screenshot" style={{ width: 200 }}>
          <button type="button" role="menuitem" className="vx-btn" onClick={() => void copy()}>
            Copy image <span className="vx-muted">Ctrl+Shift+S</span>
          </button>
          <button type="button" role="menuitem" className="vx-btn" onClick={() => void save()}>
            {shell.inShell() ? "Save image" : "Download image"}
          </button>
        </Popover>
      )}
      {msg && (
        <div className="vx-popover vx-cloud-panel" role="status" style={{ width: 260 }}>
          {msg.text}
          {msg.folder && (
            <button type="button" className="vx-btn" onClick={() => void terminal.getState().invoke("open_snapshot_folder").catch(() => {})}>
              Open folder
            </button>
          )}
        </div>
      )}
    </div>
  );
}
