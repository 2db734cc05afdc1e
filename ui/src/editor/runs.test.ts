import { describe, expect, it } from 'vitest';
import { encodeRuns } from './runs';

/** The reading the core does, to check that every stream comes back as its pixels. */
function decode(bytes: Uint8Array, count: number): number[] {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  const pixels: number[] = [];
  for (let i = 0; i < words.length; ) {
    const token = words[i++];
    if (token >= 0x80000000) {
      for (let k = 0; k < token - 0x80000000; k++) pixels.push(words[i]);
      i++;
    } else {
      for (let k = 0; k < token; k++) pixels.push(words[i++]);
    }
  }
  expect(pixels).toHaveLength(count);
  return pixels;
}

const RED = 0xff0000ff;
const rows: Array<{ name: string; pixels: number[]; words: number }> = [
  { name: 'all transparent: one repeat', pixels: new Array(1000).fill(0), words: 2 },
  { name: 'all different: one literal run', pixels: [1, 2, 3, 4, 5], words: 6 },
  { name: 'single pixel', pixels: [RED], words: 2 },
  { name: 'pair repeats', pixels: [7, 7], words: 2 },
  { name: 'literal then repeat then literal', pixels: [1, 2, 0, 0, 0, 3], words: 2 + 1 + 2 + 2 },
  { name: 'high bit colours (alpha 255) survive', pixels: [RED, RED, 0xffffffff, 0x80000000, 0], words: 2 + 4 },
];

describe('overlay runs', () => {
  it.each(rows)('$name', ({ pixels, words }) => {
    const bytes = encodeRuns(Uint32Array.from(pixels));
    expect(bytes.byteLength).toBe(words * 4);
    expect(decode(bytes, pixels.length)).toEqual(pixels);
  });

  it('round-trips a stroke-like image with anti-aliased edges', () => {
    const pixels = new Uint32Array(64 * 64);
    for (let y = 10; y < 50; y++) {
      pixels[y * 64 + 20] = 0x400000ff;
      pixels[y * 64 + 21] = RED;
      pixels[y * 64 + 22] = RED;
      pixels[y * 64 + 23] = 0x800000ff;
    }
    expect(decode(encodeRuns(pixels), pixels.length)).toEqual([...pixels]);
  });
});
