import { baseRecord, defineKind, noLength } from '../kind';
import { arrowDrawing } from './draw';
import { t } from '../../../i18n';

export const arrow = defineKind({
  type: 'arrow',
  get label() {
    return t('editor.tools.arrow');
  },
  icon: '<path d="M4 12h14M13 7l5 5-5 5" stroke="currentColor" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
  key: 'A',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  isEmpty: noLength,
  begin: (start, style) => ({ ...baseRecord('arrow', style), points: [start.x, start.y, start.x, start.y] }),
  drag: (draft, start, at) => ({ ...draft, points: [start.x, start.y, at.x, at.y] }),
  drawing: arrowDrawing,
});
