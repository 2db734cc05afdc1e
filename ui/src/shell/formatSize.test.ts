import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { formatSize } from './formatSize';

afterEach(() => {
  setLanguage('ru');
});

describe('formatSize', () => {
  it.each([
    // bytes, English, Russian (the decimal sign is the language's own)
    [0, '0 B', '0 B'],
    [1, '1 B', '1 B'],
    [1023, '1023 B', '1023 B'],
    [1024, '1 KB', '1 KB'],
    [1536, '1.5 KB', '1,5 KB'],
    // Two decimals, rounded, trailing zeros dropped.
    [1024 + 10, '1.01 KB', '1,01 KB'],
    [1024 * 1.999, '2 KB', '2 KB'],
    [1048575, '1024 KB', '1024 KB'],
    [1048576, '1 MB', '1 MB'],
    [5 * 1024 ** 3 + 256 * 1024 ** 2, '5.25 GB', '5,25 GB'],
    [1024 ** 4, '1 TB', '1 TB'],
    // Past the last unit the number grows instead of the unit, with no group separator.
    [2048 * 1024 ** 4, '2048 TB', '2048 TB'],
    [20480 * 1024 ** 4, '20480 TB', '20480 TB'],
    // Nothing sensible to show for these: treated as empty.
    [-5, '0 B', '0 B'],
    [Number.NaN, '0 B', '0 B'],
    [0.5, '0.5 B', '0,5 B'],
  ])('%s bytes read "%s" in English and "%s" in Russian', (bytes, english, russian) => {
    expect(formatSize(bytes, 'en')).toBe(english);
    expect(formatSize(bytes, 'ru')).toBe(russian);
  });

  it('follows the page language when none is given', () => {
    expect(formatSize(1536)).toBe('1,5 KB');
    setLanguage('en');
    expect(formatSize(1536)).toBe('1.5 KB');
  });
});
