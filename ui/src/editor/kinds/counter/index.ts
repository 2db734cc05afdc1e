import { baseRecord, defineKind } from '../kind';
import { counterDrawing } from './draw';
import { t } from '../../../i18n';

/** A numbered marker centred on the press. */
export const counter = defineKind({
  type: 'counter',
  get label() {
    return t('editor.tools.counter');
  },
  icon: '<circle cx="12" cy="12" r="9" fill="currentColor"/><text x="12" y="16.5" text-anchor="middle" font-size="12" font-weight="bold" fill="#fff">1</text>',
  key: 'N',
  gesture: 'place',
  controls: [],
  editable: false,
  rotatable: true,
  underneath: false,
  begin: (start, style, context) => ({ ...baseRecord('counter', style, start), counterNumber: context.nextCounter() }),
  drawing: counterDrawing,
});
