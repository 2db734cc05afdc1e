import { baseRecord, defineKind, dragExtents, noExtent } from '../kind';
import { BLACKOUT_FILL, blackoutDrawing } from './draw';
import { t } from '../../../i18n';

export const blackout = defineKind({
  type: 'blackout',
  get label() {
    return t('editor.tools.blackout');
  },
  icon: '<rect x="4" y="4" width="16" height="16" rx="3" fill="currentColor"/>',
  key: 'K',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('blackout', style, start), fill: BLACKOUT_FILL, width: 0, height: 0 }),
  drag: dragExtents,
  drawing: blackoutDrawing,
});
