import { describe, expect, it } from 'vitest';
import { formatClock } from './clock';

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [0.999, '00:00'],
    [59.999, '00:59'],
    [60, '01:00'],
    [75.9, '01:15'],
    [3600, '60:00'],
    [5999.5, '99:59'],
    [6000, '100:00'],
    [359999, '5999:59'],
    [-3, '00:00'],
    [Number.NaN, '00:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});
