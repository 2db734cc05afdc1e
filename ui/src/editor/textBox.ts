// The part of the capture a text recognition reads: a rectangle the user drew and selected
// marks it (in capture pixels, cut to the capture); otherwise the whole capture is read.

import { blurBox, type PixelBox } from './kinds/blur/mosaic';
import type { Draft } from './shapes';

interface Size {
  width: number;
  height: number;
}

export function textBoxOf(selected: Draft | null, capture: Size, display: Size): PixelBox | undefined {
  if (!selected || selected.type !== 'rectangle' || display.width <= 0) return undefined;
  return blurBox(selected, capture.width / display.width, capture.width, capture.height) ?? undefined;
}
