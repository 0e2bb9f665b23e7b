import { Settings, ShieldCheck, ShieldAlert, PauseCircle, Plug } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { useTerminal } from "../store/window";
import { useUi } from "./state";
import { dollars, wholeDollars } from "../contract/format";
import { formatClock } from "../contract/timefmt";
import wordmark from "../assets/vantorix-name.svg";
import { useBacktest } from "../backtest/window";
import { BacktestStats, ModeSwitch } from "../backtest/ui/ModeSwitch";
import { CloudAccount } from "../cloud/ui/AccountPanel";

export function TopBar() {
  const status = useTerminal((s) => s.bridgeStatus);
  const kind = useTerminal((s) => s.transport?.kind);
  const account = useTerminal(useShallow((s) => (s.account ? { balance: s.account.balance, equity: s.account.equity, freeMargin: s.account.freeMargin } : null)));
  const settings = useTerminal((s) => s.chartSettings);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const openDialog = useUi((s) => s.setMt5Dialog);
  const risk = useTerminal((s) => s.account?.risk);
  const backtestOn = useBacktest((s) => s.replay.phase !== "off");
  const connected = status.mt5Connected && status.accountLogin !== null;
  return (
    <header className="vx-topbar">
      <img className="vx-wordmark" src={wordmark} alt="Vantorix" />
      <button type="button" className={`vx-badge ${connected ? "vx-badge-ok" : ""}`} onClick={() => openDialog(true)} data-testid="mt5-badge">
        <Plug size={12} />
        {connected ? `MT5 #${status.accountLogin}` : "Connect MT5"}
      </button>
      {kind === "mock" && <span className="vx-badge vx-badge-warn">Simulator Mode</span>}
      <ModeSwitch />
      <div className="vx-topbar-right">
        <CloudAccount />
        <button type="button" className="vx-icon-btn" title="Settings: MT5 connection" aria-label="Settings: MT5 connection" onClick={() => openDialog(true)}>
          <Settings size={16} />
        </button>
        {backtestOn ? (
          <BacktestStats />
        ) : (
          <>
        <span className="vx-stat">
          Balance <b>{account ? dollars(account.balance) : "—"}</b>
        </span>
        <span className="vx-stat">
          Equity <b>{account ? dollars(account.equity) : "—"}</b>
        </span>
        <span className="vx-stat">
          Free Margin <b>{account ? dollars(account.freeMargin) : "—"}</b>
        </span>
        {risk?.pausedUntil !== undefined && !risk.isLocked && (
          <span
            className="vx-badge vx-badge-warn"
            title="Risk Guard pauses new trades after a losing streak. Closing and managing open trades still works."
            data-testid="streak-badge"
          >
            <PauseCircle size={12} />
            {risk.lossStreak} losses in a row · new trades paused until {formatClock(risk.pausedUntil, settings.timezone, settings.hour12, offset)}
          </span>
        )}
        <span className={`vx-badge ${risk?.isLocked ? "vx-badge-danger" : "vx-badge-ok"}`} data-testid="risk-badge">
          {risk?.isLocked ? <ShieldAlert size={12} /> : <ShieldCheck size={12} />}
          {!risk
            ? "Risk Guard Active"
            : risk.isLocked
              ? risk.lockReason || "LOCKED"
              : `Daily DD $${wholeDollars(risk.dailyLossUsed)} / $${wholeDollars(risk.dailyLossLimit)}`}
        </span>
          </>
        )}
      </div>
    </header>
  );
}
