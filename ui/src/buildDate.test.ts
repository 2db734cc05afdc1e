import { describe, expect, it } from 'vitest';
import { BUILD_INFO } from './build-info';
import { buildDateText, buildMoment } from './buildDate';

describe('the build date', () => {
  it.each([
    ['a reproducible build takes SOURCE_DATE_EPOCH', '1766446507', '2025-12-22 23:35:07'],
    ['single digits get their zero', '946688461', '2000-01-01 01:01:01'],
    ['a value that is no number of seconds is ignored', '12abc', '2026-03-04 05:06:07'],
    ['without it, now', undefined, '2026-03-04 05:06:07'],
  ])('%s', (_name, epoch, text) => {
    const now = Date.UTC(2026, 2, 4, 5, 6, 7);
    expect(buildDateText(buildMoment(epoch, now))).toBe(text);
  });

  it('is the time this build was made, not a date written into the source', () => {
    expect(BUILD_INFO.buildDate).toBe(__RAVO_BUILD_DATE__);
    expect(BUILD_INFO.buildDate).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(BUILD_INFO.buildDate).not.toBe('2025-12-22 23:35:07');
  });
});
