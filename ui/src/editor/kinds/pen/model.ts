import type { KindModel } from '../kind';
import { baseRecord, noLength } from '../kind';

export const pen: KindModel = {
  type: 'pen',
  gesture: 'drag',
  fontControls: false,
  isEmpty: noLength,
  begin: (start, style) => ({ ...baseRecord('pen', style), points: [start.x, start.y] }),
  drag: (draft, _start, at) => ({ ...draft, points: [...(draft.points ?? []), at.x, at.y] }),
};
