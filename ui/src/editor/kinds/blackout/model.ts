import type { KindModel } from '../kind';
import { baseRecord, dragExtents, noExtent } from '../kind';

export const BLACKOUT_FILL = '#000000';

export const blackout: KindModel = {
  type: 'blackout',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('blackout', style, start), fill: BLACKOUT_FILL, width: 0, height: 0 }),
  drag: dragExtents,
};
