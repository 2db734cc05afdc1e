// Which parts of the overlay box hold anything. Reading the annotations back from a canvas at
// the capture's resolution costs time in proportion to the pixels read, and a pen stroke or a
// rectangle's outline leaves most of its box empty. A cheap drawing of the same layer at the
// display's size (one mask pixel = `ratio` capture pixels each way) shows where the strokes
// are; only the tiles of the box that lie near a drawn mask pixel are then read at full size.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Mask {
  /** RGBA samples of the mask's pixels, row by row (as a canvas gives them). */
  rgba: ArrayLike<number>;
  width: number;
  height: number;
}

/**
 * Spans of whole tiles (`tile` capture pixels square, cut at the box's edges) of a box of
 * `boxWidth` x `boxHeight` capture pixels that must be read: every tile within one mask pixel
 * of a mask pixel with any alpha, since smoothing at full size reaches a little beyond what the
 * small drawing shows. Adjacent tiles of a row of tiles come as one span.
 */
export function tilesToRead(mask: Mask, ratio: number, boxWidth: number, boxHeight: number, tile: number): Rect[] {
  const columns = Math.ceil(boxWidth / tile);
  const rows = Math.ceil(boxHeight / tile);
  const marked = new Uint8Array(columns * rows);
  for (let my = 0; my < mask.height; my++) {
    const top = Math.max(0, Math.floor(((my - 1) * ratio) / tile));
    const bottom = Math.min(rows - 1, Math.floor(((my + 2) * ratio) / tile));
    if (top > bottom) continue;
    for (let mx = 0; mx < mask.width; mx++) {
      if (mask.rgba[(my * mask.width + mx) * 4 + 3] === 0) continue;
      const left = Math.max(0, Math.floor(((mx - 1) * ratio) / tile));
      const right = Math.min(columns - 1, Math.floor(((mx + 2) * ratio) / tile));
      for (let ty = top; ty <= bottom; ty++) marked.fill(1, ty * columns + left, ty * columns + right + 1);
    }
  }
  const spans: Rect[] = [];
  for (let ty = 0; ty < rows; ty++) {
    let tx = 0;
    while (tx < columns) {
      if (!marked[ty * columns + tx]) {
        tx++;
        continue;
      }
      const start = tx;
      while (tx < columns && marked[ty * columns + tx]) tx++;
      const x = start * tile;
      const y = ty * tile;
      spans.push({ x, y, width: Math.min(tx * tile, boxWidth) - x, height: Math.min(y + tile, boxHeight) - y });
    }
  }
  return spans;
}
