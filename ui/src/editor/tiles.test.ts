import { describe, expect, it } from 'vitest';
import { tilesToRead, type Rect } from './tiles';

/** A mask of `width` x `height` with alpha only at the given pixels. */
function mask(width: number, height: number, drawn: Array<[number, number]>) {
  const rgba = new Uint8Array(width * height * 4);
  for (const [x, y] of drawn) rgba[(y * width + x) * 4 + 3] = 1;
  return { rgba, width, height };
}

function covers(spans: Rect[], x: number, y: number): boolean {
  return spans.some((s) => x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height);
}

function area(spans: Rect[]): number {
  return spans.reduce((sum, s) => sum + s.width * s.height, 0);
}

describe('tilesToRead', () => {
  it('reads nothing of an empty box', () => {
    expect(tilesToRead(mask(10, 10, []), 4, 40, 40, 8)).toEqual([]);
  });

  const rows: Array<{ name: string; ratio: number; box: [number, number]; tile: number; drawn: Array<[number, number]> }> = [
    { name: 'one pixel in the middle, large ratio', ratio: 4.8, box: [480, 240], tile: 64, drawn: [[50, 25]] },
    { name: 'corner pixels, tiles cut at the edges', ratio: 2.4, box: [239, 121], tile: 64, drawn: [[0, 0], [99, 50]] },
    { name: 'ratio 1, tile 1', ratio: 1, box: [12, 9], tile: 1, drawn: [[3, 3], [11, 8]] },
    { name: 'a diagonal line', ratio: 3, box: [300, 300], tile: 16, drawn: Array.from({ length: 100 }, (_, i) => [i, i] as [number, number]) },
  ];
  it.each(rows)('$name: every capture pixel within one mask pixel of a drawn one is read, and only near them', ({ ratio, box, tile, drawn }) => {
    const [width, height] = box;
    const m = mask(Math.ceil(width / ratio), Math.ceil(height / ratio), drawn);
    const spans = tilesToRead(m, ratio, width, height, tile);
    for (const s of spans) {
      expect(s.x % tile === 0 && s.y % tile === 0 && s.width > 0 && s.height > 0).toBe(true);
      expect(s.x + s.width <= width && s.y + s.height <= height).toBe(true);
    }
    for (const [mx, my] of drawn) {
      for (let y = Math.max(0, Math.floor((my - 1) * ratio)); y < Math.min(height, Math.ceil((my + 2) * ratio)); y++) {
        for (let x = Math.max(0, Math.floor((mx - 1) * ratio)); x < Math.min(width, Math.ceil((mx + 2) * ratio)); x++) {
          if (!covers(spans, x, y)) throw new Error(`capture pixel ${x},${y} near mask pixel ${mx},${my} is not read`);
        }
      }
    }
    // Nothing is read more than a tile and a mask pixel away from what is drawn.
    const reach = tile + 2 * ratio;
    for (const s of spans) {
      for (const [x, y] of [[s.x, s.y], [s.x + s.width - 1, s.y + s.height - 1]]) {
        const near = drawn.some(([mx, my]) => Math.abs(x - (mx + 0.5) * ratio) <= reach + ratio && Math.abs(y - (my + 0.5) * ratio) <= reach + ratio);
        expect(near, `span ${JSON.stringify(s)}`).toBe(true);
      }
    }
  });

  it('joins neighbouring tiles of a row into one span and leaves empty parts out', () => {
    // A horizontal line across the top; the bottom half of the box stays unread.
    const m = mask(100, 100, Array.from({ length: 100 }, (_, i) => [i, 10] as [number, number]));
    const spans = tilesToRead(m, 2, 200, 200, 16);
    expect(spans.every((s) => s.x === 0 && s.width === 200)).toBe(true);
    expect(area(spans)).toBeLessThan(200 * 200 * 0.25);
  });
});
