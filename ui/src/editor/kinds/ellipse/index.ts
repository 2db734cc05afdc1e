import { baseRecord, defineKind, noExtent } from '../kind';
import { ellipseDrawing } from './draw';
import { t } from '../../../i18n';

/** Centred between the press and the pointer; `width` and `height` are the full diameters. */
export const ellipse = defineKind({
  type: 'ellipse',
  get label() {
    return t('editor.tools.ellipse');
  },
  icon: '<ellipse cx="12" cy="12" rx="9" ry="6" stroke="currentColor" stroke-width="2" fill="none"/>',
  key: 'E',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  isEmpty: noExtent,
  begin: (start, style) => ({ ...baseRecord('ellipse', style, start), width: 0, height: 0 }),
  drag: (draft, start, at) => ({
    ...draft,
    x: (start.x + at.x) / 2,
    y: (start.y + at.y) / 2,
    width: Math.abs(at.x - start.x),
    height: Math.abs(at.y - start.y),
  }),
  drawing: ellipseDrawing,
});
