// The multi-line field laid over a text annotation while its words are edited. Enter keeps the
// words, Shift+Enter breaks the line, Escape drops the changes, leaving the field keeps them.
// A text just put down opens with its words selected, so what the user types replaces them.

import { textEditorKeyAction } from './keys';

export interface TextEditorStyle {
  color: string;
  fontSize: number;
  fontFamily: string;
}

export interface TextEditorOptions {
  box: { left: number; top: number; width: number; height: number };
  text: string;
  style: TextEditorStyle;
  /** The words start selected, so typing replaces them (a text just put down). */
  selectAll?: boolean;
  /** Called once when editing ends: the words to keep, or null when they are dropped. */
  onEnd(text: string | null): void;
}

export class TextEditor {
  readonly field: HTMLTextAreaElement;
  private ended = false;

  constructor(private readonly options: TextEditorOptions) {
    const field = document.createElement('textarea');
    const { box } = options;
    Object.assign(field.style, {
      position: 'absolute',
      left: `${box.left}px`,
      top: `${box.top}px`,
      width: `${Math.max(box.width, 200)}px`,
      height: `${Math.max(box.height, 50)}px`,
      border: '1px solid #3b82f6',
      padding: '4px',
      margin: '0',
      overflow: 'hidden',
      background: 'white',
      outline: 'none',
      resize: 'none',
      zIndex: '1000',
      lineHeight: '1',
    });
    field.value = options.text;
    this.field = field;
    this.restyle(options.style);
    field.addEventListener('keydown', (event) => {
      const action = textEditorKeyAction(event);
      if (action === null) return;
      event.preventDefault();
      this.end(action === 'keep');
    });
    document.body.appendChild(field);
    // Focused once the press that opened it is over: the press would take the focus back.
    setTimeout(() => {
      if (this.ended) return;
      field.focus();
      if (options.selectAll) field.select();
      field.addEventListener('blur', () => this.end(true));
    });
  }

  restyle(style: TextEditorStyle): void {
    this.field.style.color = style.color;
    this.field.style.fontSize = `${style.fontSize}px`;
    this.field.style.fontFamily = style.fontFamily;
  }

  /** Ends editing, keeping or dropping the words; later calls do nothing. */
  end(keep: boolean): void {
    if (this.ended) return;
    this.ended = true;
    const text = this.field.value;
    this.field.remove();
    this.options.onEnd(keep ? text : null);
  }
}
