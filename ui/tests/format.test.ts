// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  formatUsd,
  meterPercentOf,
  percentText,
  usageLabelOf,
  validInstallPercent,
} from '../src/format';
import { usageDelayMs } from '../src/poll';

const summary = (remaining_percent: number | null, remaining_usd: number | null = 12.5) => ({
  remaining_usd,
  remaining_percent,
  today_usd: 0,
  basis: '日限额',
});

describe('derived values', () => {
  it.each([
    [-5, 0],
    [0, 0],
    [42.1, 42.1],
    [100, 100],
    [130, 100],
    [null, null],
  ])('meterPercent of %s is %s', (percent, expected) => {
    expect(meterPercentOf(summary(percent))).toBe(expected);
  });

  it('meterPercent without a summary is none', () => {
    expect(meterPercentOf(null)).toBeNull();
  });

  it.each([
    [null, '—'],
    [0, '0%'],
    [50, '50%'],
    [12.34, '12.3%'],
    [12.35, '12.4%'],
    [12.25, '12.3%'],
    [99.94, '99.9%'],
    [99.95, '100%'],
    [99.96, '100%'],
    [0.04, '0%'],
    [0.05, '0.1%'],
    [100, '100%'],
  ])('percentage text of %s is %s', (percent, expected) => {
    expect(percentText(percent)).toBe(expected);
  });

  it.each([
    [1234.5, '$1,234.50'],
    [3, '$3.00'],
    [0.123456, '$0.1235'],
    [0, '$0.00'],
    [1234567.891, '$1,234,567.891'],
    [0.1, '$0.10'],
    [0.12345, '$0.1235'],
    [null, '—'],
    [undefined, '—'],
  ])('formatUsd(%s) is %s', (amount, expected) => {
    expect(formatUsd(amount)).toBe(expected);
  });

  it.each([
    [true, true, summary(50), '用量暂不可用，将自动重试'],
    [true, false, null, '用量暂不可用，将自动重试'],
    [false, true, summary(50), '剩余 $12.50 美元 · 日限额'],
    [false, true, summary(null, null), '剩余 — 美元 · 日限额'],
    [false, true, null, '正在读取用量…'],
    [false, false, summary(50), '保存 API Key 后显示用量'],
    [false, false, null, '保存 API Key 后显示用量'],
  ])('usageLabel(unavailable %s, configured %s, %j) is %s', (unavailable, configured, s, expected) => {
    expect(usageLabelOf(unavailable, configured, s)).toBe(expected);
  });

  it.each([
    [0, 5],
    [1, 10],
    [2, 20],
    [3, 30],
    [4, 30],
    [50, 30],
  ])('after %s failures in a row the next request waits %s minutes', (failures, minutes) => {
    expect(usageDelayMs(failures)).toBe(minutes * 60_000);
  });

  it.each([
    [0, 0],
    [100, 100],
    [55.5, 55.5],
    [-0.1, null],
    [100.1, null],
    [Infinity, null],
    [NaN, null],
    ['5', null],
    [null, null],
    [undefined, null],
  ])('install percent %s is taken as %s', (percent, expected) => {
    expect(validInstallPercent(percent)).toBe(expected);
  });
});
