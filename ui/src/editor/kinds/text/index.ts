import { baseRecord, defineKind } from '../kind';
import { textDrawing } from './draw';

export const NEW_TEXT = 'Текст';

/** Put down with its top-left corner at the press; its words are edited in an overlay. */
export const text = defineKind({
  type: 'text',
  label: 'Текст',
  icon: '<path d="M4 6h16M4 12h16M4 18h9" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  key: 'T',
  gesture: 'place',
  controls: ['font'],
  editable: true,
  rotatable: true,
  underneath: false,
  begin: (start, style) => ({
    ...baseRecord('text', style, start),
    text: NEW_TEXT,
    fontSize: style.fontSize,
    fontFamily: style.fontFamily,
  }),
  drawing: textDrawing,
});
