import { baseRecord, defineKind, noLength } from '../kind';
import { penDrawing } from './draw';
import { t } from '../../../i18n';

export const pen = defineKind({
  type: 'pen',
  get label() {
    return t('editor.tools.pen');
  },
  icon: '<path d="M4 20l1-4L16 5l3 3L8 19z M14 7l3 3" stroke="currentColor" stroke-width="2" fill="none" stroke-linejoin="round"/>',
  key: 'P',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  isEmpty: noLength,
  begin: (start, style) => ({ ...baseRecord('pen', style), points: [start.x, start.y] }),
  drag: (draft, _start, at) => ({ ...draft, points: [...(draft.points ?? []), at.x, at.y] }),
  drawing: penDrawing,
});
