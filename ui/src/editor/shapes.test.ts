import { describe, expect, it } from 'vitest';
import { FONTS, fontStack } from './shapes';

const GENERIC = /, (sans-serif|serif|monospace)$/;

describe('fontStack', () => {
  it.each(FONTS.map((font) => [font]))('%s: itself first, then what replaces it, then a generic family', (font) => {
    const stack = fontStack(font);
    expect(stack.replace(/"/g, '').startsWith(font)).toBe(true);
    expect(stack).toMatch(GENERIC);
  });

  it.each([
    // Metric-compatible stand-ins before the generic family, so the words keep their width.
    ['Arial', '"Liberation Sans"', 'sans-serif'],
    ['Times New Roman', '"Liberation Serif"', 'serif'],
    ['Courier New', '"Liberation Mono"', 'monospace'],
  ])('a missing %s becomes %s, never the default %s', (font, standIn, generic) => {
    const stack = fontStack(font);
    expect(stack.indexOf(standIn)).toBeGreaterThan(0);
    expect(stack.indexOf(standIn)).toBeLessThan(stack.indexOf(generic));
  });

  it('a family the editor does not offer is quoted as one name and falls back to sans', () => {
    expect(fontStack('Comic "Neue"; x')).toBe('"Comic Neue; x", sans-serif');
  });
});
