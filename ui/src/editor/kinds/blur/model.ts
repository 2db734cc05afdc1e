import type { KindModel } from '../kind';
import { baseRecord, dragExtents, noExtent } from '../kind';

/** A veil over what it covers: grey at half opacity, no outline. */
export const BLUR_FILL = '#888888';
export const BLUR_OPACITY = 0.5;

export const blur: KindModel = {
  type: 'blur',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('blur', style, start), fill: BLUR_FILL, width: 0, height: 0 }),
  drag: dragExtents,
};
