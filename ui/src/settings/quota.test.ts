import { describe, expect, it } from 'vitest';
import { quotaTone } from './quota';

describe('quotaTone', () => {
  it.each([
    [0, 'blue'],
    [70, 'blue'],
    [71, 'yellow'],
    [90, 'yellow'],
    [91, 'red'],
    [150, 'red'],
  ] as const)('%s %% is %s', (percent, tone) => {
    expect(quotaTone(percent)).toBe(tone);
  });
});
