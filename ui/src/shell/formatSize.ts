// Byte counts as people read them, in the page's language: "1.5 KB" in English, "1,5 KB" in
// Russian (the number through Intl, the unit from the catalogue).

import { currentLanguage, formatNumber, t, type Language } from '../i18n';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * Formats a byte count with the largest unit that keeps the number at 1 or more, rounded to two
 * decimals with trailing zeros dropped. Counts of 1024 TB and more stay in TB ("2048 TB") rather
 * than running off the end of the unit list; a count that is not a positive finite number
 * (missing, negative, NaN) reads "0 B".
 */
export function formatSize(bytes: number, language: Language = currentLanguage()): string {
  const unit = (index: number) => t(`common.units.${UNITS[index]}`, {}, { locale: language });
  if (!Number.isFinite(bytes) || bytes <= 0) return `${formatNumber(0, language)} ${unit(0)}`;
  // Below 1 byte (a fractional count) there is no smaller unit either.
  const index = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Math.round((bytes / 1024 ** index) * 100) / 100;
  return `${formatNumber(value, language)} ${unit(index)}`;
}
