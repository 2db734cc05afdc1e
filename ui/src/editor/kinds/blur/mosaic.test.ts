import { describe, expect, it } from 'vitest';
import { blurBox, mosaicCell, mosaicCells, mosaicGrid } from './mosaic';

const record = (x: number, y: number, width: number, height: number, scale = 1) => ({
  type: 'blur',
  x,
  y,
  width,
  height,
  scaleX: scale,
  scaleY: scale,
  stroke: '#FF0000',
  strokeWidth: 3,
  fill: '#888888',
});

describe('blur box in capture pixels', () => {
  it.each([
    ['display_at_half_size', record(10, 20, 100, 50), 2, { x: 20, y: 40, width: 200, height: 100 }],
    ['drawn_up_and_left', record(110, 70, -100, -50), 2, { x: 20, y: 40, width: 200, height: 100 }],
    ['scaled_by_the_frame', record(10, 20, 100, 50, 1.5), 1, { x: 10, y: 20, width: 150, height: 75 }],
    ['cut_to_the_capture', record(-10, 580, 50, 100), 1, { x: 0, y: 580, width: 40, height: 20 }],
    ['fractional_display_pixels_round', record(10.3, 20.6, 10.4, 10.2), 4.8, { x: 49, y: 99, width: 50, height: 49 }],
  ])('%s', (_name, shape, ratio, box) => {
    expect(blurBox(shape, ratio, 800, 600)).toEqual(box);
  });

  it.each([
    ['flat', record(10, 10, 100, 0)],
    ['off_the_capture', record(900, 10, 50, 50)],
  ])('%s: no box', (_name, shape) => {
    expect(blurBox(shape, 1, 800, 600)).toBeNull();
  });
});

describe('mosaic grid', () => {
  it.each([
    [182, 24, 16, 11, 1],
    [5, 7, 16, 1, 1],
    [400, 329, 16, 25, 20],
    [400, 330, 17, 23, 19],
    [3840, 2160, 108, 35, 20],
  ])('%i x %i: cells of %i (the core\'s size), %i x %i of them', (w, h, cell, cols, rows) => {
    expect(mosaicCell(w, h)).toBe(cell);
    expect([mosaicCells(w, cell), mosaicCells(h, cell)]).toEqual([cols, rows]);
  });

  it('holds each cell mean rounded, as the core computes it', () => {
    // 32 x 16: black on the left, white on the right with one pixel of 111.
    const pixels = new Uint8ClampedArray(32 * 16 * 4);
    for (let y = 0; y < 16; y++)
      for (let x = 0; x < 32; x++) {
        const value = x < 16 ? 0 : x === 20 && y === 5 ? 111 : 255;
        pixels.set([value, value, value, 255], (y * 32 + x) * 4);
      }
    const grid = mosaicGrid(pixels, 32, 16);
    expect([grid.cols, grid.rows]).toEqual([2, 1]);
    expect([...grid.rgba]).toEqual([0, 0, 0, 255, 254, 254, 254, 255]); // (255 * 255 + 111) / 256 = 254
  });

  it('spreads uneven spans over cells one pixel apart at most', () => {
    // 33 pixels in 2 cells: 17 and 16; a ramp shows which pixel went where.
    const pixels = new Uint8ClampedArray(33 * 4);
    for (let x = 0; x < 33; x++) pixels.set([x, 0, 0, 255], x * 4);
    const grid = mosaicGrid(pixels, 33, 1);
    expect([grid.rgba[0], grid.rgba[4]]).toEqual([8, 25]); // (0..16) / 17 = 8, (17..32) / 16 = 24.5 -> 25
  });
});
