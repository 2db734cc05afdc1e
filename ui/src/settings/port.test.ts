import { describe, expect, it } from 'vitest';
import { portFromInput } from './port';

describe('portFromInput', () => {
  it.each([
    ['number', '2121', 2121],
    ['padded', ' 990 ', 990],
    ['zero_is_a_number', '0', 0],
    ['letters', 'abc', 21],
    ['empty_field', '', 21],
    ['blank', '   ', 21],
    ['leading_number_kept', '22abc', 22],
    ['fraction_cut', '22.7', 22],
    ['sign_only', '-', 21],
  ])('%s', (_name, text, port) => {
    expect(portFromInput(text)).toBe(port);
  });
});
