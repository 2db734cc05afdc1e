import type { KindModel } from '../kind';
import { baseRecord, noLength } from '../kind';

export const HEAD_LENGTH = 15;
export const HEAD_WIDTH = 12;

export const arrow: KindModel = {
  type: 'arrow',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noLength,
  begin: (start, style) => ({ ...baseRecord('arrow', style), points: [start.x, start.y, start.x, start.y] }),
  drag: (draft, start, at) => ({ ...draft, points: [start.x, start.y, at.x, at.y] }),
};
