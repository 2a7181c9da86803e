import { formatUsd, meterPercentOf, percentText, usageLabelOf } from '../format';
import type { UsageSummary } from '../types';

interface UsageMeterProps {
  summary: UsageSummary | null;
  unavailable: boolean;
  configured: boolean;
}

/** The remaining share as a bar with its tooltip, and today's spending below it. */
export function UsageMeter({ summary, unavailable, configured }: UsageMeterProps) {
  const meterPercent = meterPercentOf(summary);
  const usageLabel = usageLabelOf(unavailable, configured, summary);
  return (
    <div className="usage" aria-label="用量">
      <div className="usage-meter" tabIndex={0} aria-label={usageLabel}>
        <div className="usage-heading">
          <span>剩余额度</span>
          <strong>{percentText(meterPercent)}</strong>
        </div>
        <div
          className={meterPercent === null ? 'usage-track unknown' : 'usage-track'}
          role="progressbar"
          aria-label="剩余额度"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={meterPercent ?? undefined}
          aria-valuetext={usageLabel}
        >
          <div className="usage-fill" style={{ width: `${meterPercent ?? 0}%` }} />
        </div>
        <span className="usage-tooltip" role="tooltip">
          {usageLabel}
        </span>
      </div>
      <div className="usage-today">
        <span>今日用量：</span>
        <strong>{formatUsd(summary?.today_usd)}</strong>
        {unavailable && <span className="usage-unavailable">暂不可用</span>}
      </div>
    </div>
  );
}
