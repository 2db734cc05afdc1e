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
    // Read as decimal: "0x15" is 0 followed by letters, not hexadecimal 21.
    ['hex_prefix_is_not_hex', '0x15', 0],
    ['octal_looking', '010', 10],
  ])('%s', (_name, text, port) => {
    expect(portFromInput(text)).toBe(port);
  });
});
