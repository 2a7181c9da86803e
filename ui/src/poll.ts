const MINUTE_MS = 60_000;

/**
 * Delay before the next usage request, counted from the end of the previous one:
 * 5 minutes after a success, then 10, 20 and 30 minutes after failures in a row.
 */
export function usageDelayMs(failureCount: number): number {
  return Math.min(30, 5 * 2 ** Math.min(failureCount, 3)) * MINUTE_MS;
}
