// How big the capture is shown: fitted into the holder, never enlarged.

import type { Size } from './store';

/** Stands in for a holder that reports no size (not laid out yet). */
export const FALLBACK_HOLDER: Size = { width: 800, height: 600 };

export function displayScale(image: Size, holder: Size): number {
  const width = holder.width > 0 ? holder.width : FALLBACK_HOLDER.width;
  const height = holder.height > 0 ? holder.height : FALLBACK_HOLDER.height;
  return Math.min(width / image.width, height / image.height, 1);
}

/** Whole pixels, at least one each way. */
export function displaySize(image: Size, holder: Size): Size {
  const scale = displayScale(image, holder);
  return {
    width: Math.max(1, Math.round(image.width * scale)),
    height: Math.max(1, Math.round(image.height * scale)),
  };
}
