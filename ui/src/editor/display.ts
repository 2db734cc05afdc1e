// How big the capture is shown: one capture pixel on one physical screen pixel when it fits in
// the editor's canvas area, scaled down to fit otherwise; never enlarged.

import type { Size } from './store';

/** Stands in for an area that reports no size (not laid out yet). */
export const FALLBACK_AREA: Size = { width: 800, height: 600 };

/**
 * Page pixels per capture pixel. `pixelRatio` is the screen's physical pixels per page pixel
 * (devicePixelRatio), so at 1:1 a 3840 px capture on a screen at scale 2 takes 1920 page pixels.
 */
export function displayScale(image: Size, area: Size, pixelRatio = 1): number {
  const width = area.width > 0 ? area.width : FALLBACK_AREA.width;
  const height = area.height > 0 ? area.height : FALLBACK_AREA.height;
  const oneToOne = 1 / (pixelRatio > 0 ? pixelRatio : 1);
  return Math.min(width / image.width, height / image.height, oneToOne);
}

/** Whole page pixels, at least one each way. */
export function displaySize(image: Size, area: Size, pixelRatio = 1): Size {
  const scale = displayScale(image, area, pixelRatio);
  return {
    width: Math.max(1, Math.round(image.width * scale)),
    height: Math.max(1, Math.round(image.height * scale)),
  };
}

/** The room inside an element's padding, where the picture goes. */
export function contentSize(element: HTMLElement | null): Size {
  if (!element) return { width: 0, height: 0 };
  const style = getComputedStyle(element);
  const pad = (a: string, b: string) => (parseFloat(a) || 0) + (parseFloat(b) || 0);
  return {
    width: Math.max(0, element.clientWidth - pad(style.paddingLeft, style.paddingRight)),
    height: Math.max(0, element.clientHeight - pad(style.paddingTop, style.paddingBottom)),
  };
}
