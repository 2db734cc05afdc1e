import type { KindModel } from '../kind';
import { baseRecord, dragExtents, noExtent } from '../kind';

export const rectangle: KindModel = {
  type: 'rectangle',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('rectangle', style, start), width: 0, height: 0 }),
  drag: dragExtents,
};
