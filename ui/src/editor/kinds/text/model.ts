import type { KindModel } from '../kind';
import { baseRecord } from '../kind';

export const NEW_TEXT = 'Текст';

/** Put down with its top-left corner at the press; its words are edited in an overlay. */
export const text: KindModel = {
  type: 'text',
  gesture: 'place',
  fontControls: true,
  begin: (start, style) => ({
    ...baseRecord('text', style, start),
    text: NEW_TEXT,
    fontSize: style.fontSize,
    fontFamily: style.fontFamily,
  }),
};
