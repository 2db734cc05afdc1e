// The blur's mosaic, previewed as the core's composition makes it for the output: the box (in
// capture pixels) is cut into a grid of cells of at least 16 pixels (a twentieth of the box's
// shorter side when that is more), each cell becomes its mean colour, and the cells are smoothed
// into each other when the grid is drawn scaled up with the canvas's bilinear smoothing. The
// cells are the core's size, but the output's grid lies at an offset the core draws at random
// for each box and each of its cells gets a little noise (so that known text cannot be matched
// against it); the preview's grid is anchored to the box and has no noise.

import type { Draft } from '../../shapes';

export const MIN_CELL = 16;

/** A rectangle of capture pixels. */
export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function mosaicCell(width: number, height: number): number {
  return Math.max(MIN_CELL, Math.floor((Math.min(width, height) + 10) / 20));
}

export function mosaicCells(span: number, cell: number): number {
  return Math.max(1, Math.floor(span / Math.max(1, cell)));
}

/**
 * The capture pixels under a blur record (drawn at `ratio` capture pixels per display pixel),
 * whole pixels cut to the capture; null when nothing of it lies on the capture.
 */
export function blurBox(shape: Draft<string>, ratio: number, captureWidth: number, captureHeight: number): PixelBox | null {
  const w = (shape.width ?? 0) * (shape.scaleX ?? 1);
  const h = (shape.height ?? 0) * (shape.scaleY ?? 1);
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, Math.round(v * ratio)));
  const left = clamp(Math.min(shape.x, shape.x + w), captureWidth);
  const right = clamp(Math.max(shape.x, shape.x + w), captureWidth);
  const top = clamp(Math.min(shape.y, shape.y + h), captureHeight);
  const bottom = clamp(Math.max(shape.y, shape.y + h), captureHeight);
  if (right <= left || bottom <= top) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export interface MosaicGrid {
  cols: number;
  rows: number;
  /** RGBA of each cell, row by row: the cell's mean, rounded to the nearest whole sample. */
  rgba: Uint8ClampedArray<ArrayBuffer>;
}

/** The cell means of `width` x `height` RGBA pixels (a box read back from the capture). */
export function mosaicGrid(pixels: ArrayLike<number>, width: number, height: number): MosaicGrid {
  const cell = mosaicCell(width, height);
  const cols = mosaicCells(width, cell);
  const rows = mosaicCells(height, cell);
  const sums = new Float64Array(cols * rows * 4);
  const counts = new Float64Array(cols * rows);
  const columnCell = new Int32Array(width);
  for (let i = 0; i < width; i++) columnCell[i] = Math.floor((i * cols) / width);
  for (let j = 0; j < height; j++) {
    const rowBase = Math.floor((j * rows) / height) * cols;
    for (let i = 0; i < width; i++) {
      const k = rowBase + columnCell[i];
      const p = (j * width + i) * 4;
      sums[k * 4] += pixels[p];
      sums[k * 4 + 1] += pixels[p + 1];
      sums[k * 4 + 2] += pixels[p + 2];
      sums[k * 4 + 3] += pixels[p + 3];
      counts[k]++;
    }
  }
  const rgba = new Uint8ClampedArray(cols * rows * 4);
  for (let k = 0; k < counts.length; k++) {
    const half = Math.floor(counts[k] / 2);
    for (let c = 0; c < 4; c++) rgba[k * 4 + c] = Math.floor((sums[k * 4 + c] + half) / counts[k]);
  }
  return { cols, rows, rgba };
}
