// What a key press means in the text editor, apart from the DOM. The page's keys are in the
// action table (actions.ts).

export interface KeyPress {
  key: string;
  shiftKey?: boolean;
}

export type TextEditorKeyAction = 'keep' | 'drop' | null;

/** Enter keeps the words, Shift+Enter breaks the line (the field's own action), Escape drops. */
export function textEditorKeyAction(press: KeyPress): TextEditorKeyAction {
  if (press.key === 'Enter' && !press.shiftKey) return 'keep';
  if (press.key === 'Escape') return 'drop';
  return null;
}
