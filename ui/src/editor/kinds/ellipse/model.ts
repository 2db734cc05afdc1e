import type { KindModel } from '../kind';
import { baseRecord, noExtent } from '../kind';

/** Centred between the press and the pointer; `width` and `height` are the full diameters. */
export const ellipse: KindModel = {
  type: 'ellipse',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('ellipse', style, start), width: 0, height: 0 }),
  drag: (draft, start, at) => ({
    ...draft,
    x: (start.x + at.x) / 2,
    y: (start.y + at.y) / 2,
    width: Math.abs(at.x - start.x),
    height: Math.abs(at.y - start.y),
  }),
};
