import { baseRecord, defineKind } from '../kind';
import { textDrawing } from './draw';
import { t } from '../../../i18n';

/** The words a new text starts with, in the page's language when it is put down. */
export function newText(): string {
  return t('editor.newText');
}

/** Put down with its top-left corner at the press; its words are edited in an overlay. */
export const text = defineKind({
  type: 'text',
  get label() {
    return t('editor.tools.text');
  },
  icon: '<path d="M4 6h16M4 12h16M4 18h9" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  key: 'T',
  gesture: 'place',
  controls: ['font'],
  editable: true,
  rotatable: true,
  underneath: false,
  begin: (start, style) => ({
    ...baseRecord('text', style, start),
    text: newText(),
    fontSize: style.fontSize,
    fontFamily: style.fontFamily,
  }),
  drawing: textDrawing,
});
