// What a key press means in the editor, apart from the DOM, so both maps are plain tables.

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export type EditorKeyAction = 'delete' | 'undo' | 'redo' | 'save' | null;

/**
 * The page-wide keys. Nothing is handled while the text editor has the focus: its Backspace
 * edits words and must not delete the shape.
 */
export function editorKeyAction(press: KeyPress, state: { textEditing: boolean; hasSelection: boolean }): EditorKeyAction {
  if (state.textEditing) return null;
  const command = press.ctrlKey || press.metaKey;
  if (command && press.key.toLowerCase() === 'z') return press.shiftKey ? 'redo' : 'undo';
  if (command && press.key.toLowerCase() === 's') return 'save';
  if (!command && (press.key === 'Delete' || press.key === 'Backspace') && state.hasSelection) return 'delete';
  return null;
}

export type TextEditorKeyAction = 'keep' | 'drop' | null;

/** Enter keeps the words, Shift+Enter breaks the line (the field's own action), Escape drops. */
export function textEditorKeyAction(press: KeyPress): TextEditorKeyAction {
  if (press.key === 'Enter' && !press.shiftKey) return 'keep';
  if (press.key === 'Escape') return 'drop';
  return null;
}
