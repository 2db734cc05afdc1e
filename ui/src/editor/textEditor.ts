// The multi-line field laid over a text annotation while its words are edited. Enter keeps the
// words, Shift+Enter breaks the line, Escape drops the changes, leaving the field keeps them.
// A text just put down opens with its words selected, so what the user types replaces them.

import { textEditorKeyAction } from './keys';
import { fontStack } from './shapes';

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

const LIGHT_FIELD = '#ffffff';
const DARK_FIELD = '#1f2937';

/** The colour's channels (0–255), from "#rgb", "#rrggbb" or "rgb(r, g, b)"; null for others. */
function channels(color: string): [number, number, number] | null {
  const text = color.trim().toLowerCase();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
  if (short) return [short[1], short[2], short[3]].map((c) => parseInt(c + c, 16)) as [number, number, number];
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(text);
  if (long) return [long[1], long[2], long[3]].map((c) => parseInt(c, 16)) as [number, number, number];
  const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(text);
  if (rgb) return [rgb[1], rgb[2], rgb[3]].map((c) => Math.min(255, Number(c))) as [number, number, number];
  return null;
}

/** WCAG relative luminance of the channels. */
function luminance([r, g, b]: [number, number, number]): number {
  const linear = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/**
 * The field's background for words in `color`: white, unless dark gives the words more
 * contrast (white or yellow words on a white field could not be read while typing).
 */
export function fieldBackground(color: string): string {
  const words = channels(color);
  if (!words) return LIGHT_FIELD;
  const l = luminance(words);
  const onLight = 1.05 / (l + 0.05);
  const onDark = (l + 0.05) / (luminance(channels(DARK_FIELD)!) + 0.05);
  return onDark > onLight ? DARK_FIELD : LIGHT_FIELD;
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
    this.field.style.caretColor = style.color;
    this.field.style.background = fieldBackground(style.color);
    this.field.style.fontSize = `${style.fontSize}px`;
    this.field.style.fontFamily = fontStack(style.fontFamily);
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
