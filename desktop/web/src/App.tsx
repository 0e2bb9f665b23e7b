import { useEffect, useState } from "react";
import { inShell, listen } from "./shell";

type Status = { mt5Connected: boolean; eaVersion?: string | null; accountLogin?: number | null };

export function App() {
  const [status, setStatus] = useState<Status>({ mt5Connected: false });
  useEffect(() => {
    if (!inShell()) return;
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen("mt5:event", (p) => {
      const e = p as { type?: string } & Status;
      if (e?.type === "BRIDGE_STATUS") setStatus(e);
    }).then((s) => (gone ? void s() : (stop = s)));
    return () => {
      gone = true;
      void stop?.();
    };
  }, []);
  return (
    <main className="vx-app">
      <h1>Vantorix</h1>
      <p data-testid="bridge-status">
        {status.mt5Connected ? `MT5 #${status.accountLogin ?? ""}` : "Connect MT5"}
      </p>
    </main>
  );
}
