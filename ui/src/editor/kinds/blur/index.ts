import { baseRecord, defineKind, dragExtents, noExtent } from '../kind';
import { blurDrawing } from './draw';
import { t } from '../../../i18n';

/**
 * Hides the capture under its box behind a coarse mosaic (see mosaic.ts); every output gets the
 * same mosaic from the core. It lies under the other annotations, and it is not rotated: the
 * mosaic is a box of capture pixels.
 */
export const blur = defineKind({
  type: 'blur',
  get label() {
    return t('editor.tools.blur');
  },
  icon: '<circle cx="12" cy="12" r="3" fill="currentColor"/><path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  key: 'B',
  gesture: 'drag',
  controls: [],
  editable: false,
  rotatable: false,
  underneath: true,
  isEmpty: noExtent,
  // `fill` keeps its old value in the record; nothing draws it any more.
  begin: (start, style) => ({ ...baseRecord('blur', style, start), fill: '#888888', width: 0, height: 0 }),
  drag: dragExtents,
  drawing: blurDrawing,
});
