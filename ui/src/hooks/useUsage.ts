import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { usageDelayMs } from '../poll';
import type { UsageSummary } from '../types';

export interface UsageReading {
  summary: UsageSummary | null;
  unavailable: boolean;
}

const NOTHING_READ: UsageReading = { summary: null, unavailable: false };

/**
 * The usage of the saved key, polled while there is one: one request at a time, never while
 * the document is hidden, and the next one due a fixed delay after the previous one ended.
 * A newly saved key (a new keyVersion) starts afresh, with nothing read yet.
 */
export function useUsage(configured: boolean, keyVersion: number): UsageReading {
  const [reading, setReading] = useState({ keyVersion, ...NOTHING_READ });

  useEffect(() => {
    if (!configured) return;
    let alive = true;
    let inFlight = false;
    let failureCount = 0;
    let nextDueAt = 0;
    let pollTimer: ReturnType<typeof setTimeout> | undefined;

    const cancelTimer = () => {
      if (pollTimer !== undefined) {
        clearTimeout(pollTimer);
        pollTimer = undefined;
      }
    };

    const schedulePoll = () => {
      cancelTimer();
      if (alive && !document.hidden) {
        pollTimer = setTimeout(pollUsage, Math.max(1, nextDueAt - Date.now()));
      }
    };

    const finishRequest = () => {
      inFlight = false;
      nextDueAt = Date.now() + usageDelayMs(failureCount);
      schedulePoll();
    };

    function pollUsage() {
      pollTimer = undefined;
      if (!alive || inFlight || document.hidden) return;
      if (Date.now() < nextDueAt) {
        schedulePoll();
        return;
      }
      inFlight = true;
      invoke<UsageSummary>('load_usage').then(
        (summary) => {
          failureCount = 0;
          if (alive) setReading({ keyVersion, summary, unavailable: false });
          finishRequest();
        },
        () => {
          failureCount += 1;
          if (alive) setReading({ keyVersion, summary: null, unavailable: true });
          finishRequest();
        },
      );
    }

    const onVisibilityChange = () => {
      cancelTimer();
      if (!document.hidden) pollUsage();
    };

    document.addEventListener('visibilitychange', onVisibilityChange);
    pollUsage();
    return () => {
      alive = false;
      cancelTimer();
      document.removeEventListener('visibilitychange', onVisibilityChange);
    };
  }, [configured, keyVersion]);

  if (reading.keyVersion !== keyVersion) return NOTHING_READ;
  return { summary: reading.summary, unavailable: reading.unavailable };
}
