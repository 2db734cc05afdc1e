import { baseRecord, defineKind, dragExtents, noExtent } from '../kind';
import { rectangleDrawing } from './draw';
import { t } from '../../../i18n';

export const rectangle = defineKind({
  type: 'rectangle',
  get label() {
    return t('editor.tools.rectangle');
  },
  icon: '<rect x="4" y="4" width="16" height="16" rx="3" stroke="currentColor" stroke-width="2" fill="none"/>',
  key: 'R',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('rectangle', style, start), width: 0, height: 0 }),
  drag: dragExtents,
  drawing: rectangleDrawing,
});
