import { backtest, useBacktest } from "../window";
import { warningCount, warningTitle } from "../rules";

/**
 * The session's rule warnings after a command that went through, for the
 * order ticket: the full list with a dismiss button, or one compact line.
 * A dismissed set stays hidden until a newer one comes.
 */
export function RuleWarnings({ compact = false }: { compact?: boolean }) {
  const warnings = useBacktest((s) => s.warnings);
  const dismissedAt = useBacktest((s) => s.dismissedAt);
  if (!warnings || warnings.list.length === 0 || dismissedAt === warnings.at) return null;
  const dismiss = () => backtest.getState().dismissWarnings();
  if (compact) {
    return (
      <button type="button" className="vx-badge vx-badge-warn" title={warningTitle(warnings.list)} onClick={dismiss} data-testid="rule-warnings">
        {warningCount(warnings.list.length)}
      </button>
    );
  }
  return (
    <div className="vx-message" role="status" data-testid="rule-warnings">
      <p>Done, but it breaks this session's rules:</p>
      <ul>
        {warnings.list.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
      <button type="button" className="vx-btn" onClick={dismiss}>
        Dismiss rule warnings
      </button>
    </div>
  );
}
