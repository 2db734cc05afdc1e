// Byte counts as people read them: "0 B", "1.5 KB", "1 MB".

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * Formats a byte count with the largest unit that keeps the number at 1 or more, rounded to two
 * decimals with trailing zeros dropped. Counts of 1024 TB and more stay in TB ("2048 TB") rather
 * than running off the end of the unit list; a count that is not a positive finite number
 * (missing, negative, NaN) reads "0 B".
 */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  // Below 1 byte (a fractional count) there is no smaller unit either.
  const index = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Math.round((bytes / 1024 ** index) * 100) / 100;
  return `${value} ${UNITS[index]}`;
}
