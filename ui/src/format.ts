import type { UsageSummary } from './types';

const usdFormat = new Intl.NumberFormat('en-US', {
  minimumFractionDigits: 2,
  maximumFractionDigits: 4,
  useGrouping: true,
});

export function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The remaining share clamped to 0..100, or null when there is nothing to show. */
export function meterPercentOf(summary: UsageSummary | null): number | null {
  if (!summary || !isNumber(summary.remaining_percent)) return null;
  return Math.min(100, Math.max(0, summary.remaining_percent));
}

/** Nearest tenth, halves up, shortest decimal form ("50%", "12.3%"). */
export function percentText(percent: number | null): string {
  if (percent === null) return '—';
  return `${Math.round(percent * 10) / 10}%`;
}

export function formatUsd(amount: number | null | undefined): string {
  if (amount === null || amount === undefined) return '—';
  return `$${usdFormat.format(amount)}`;
}

export function usageLabelOf(
  usageUnavailable: boolean,
  configured: boolean,
  summary: UsageSummary | null,
): string {
  if (usageUnavailable) return '用量暂不可用，将自动重试';
  if (configured && summary) return `剩余 ${formatUsd(summary.remaining_usd)} 美元 · ${summary.basis}`;
  if (configured) return '正在读取用量…';
  return '保存 API Key 后显示用量';
}

/** An install percent is kept only when it is a finite number within 0..100. */
export function validInstallPercent(percent: unknown): number | null {
  return isNumber(percent) && percent >= 0 && percent <= 100 ? percent : null;
}
