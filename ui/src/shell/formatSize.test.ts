import { describe, expect, it } from 'vitest';
import { formatSize } from './formatSize';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    // Two decimals, rounded, trailing zeros dropped.
    [1024 + 10, '1.01 KB'],
    [1024 * 1.999, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [5 * 1024 ** 3 + 256 * 1024 ** 2, '5.25 GB'],
    [1024 ** 4, '1 TB'],
    // Past the last unit the number grows instead of the unit.
    [2048 * 1024 ** 4, '2048 TB'],
    // Nothing sensible to show for these: treated as empty.
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [0.5, '0.5 B'],
  ])('%s bytes read "%s"', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
