import { afterEach, describe, expect, it, vi } from 'vitest';
import { fieldBackground, TextEditor } from './textEditor';

async function open(text = 'Текст', selectAll = false) {
  const onEnd = vi.fn();
  const editor = new TextEditor({
    box: { left: 10, top: 20, width: 50, height: 30 },
    text,
    selectAll,
    style: { color: '#FF0000', fontSize: 24, fontFamily: 'Arial' },
    onEnd,
  });
  await new Promise((resolve) => setTimeout(resolve));
  return { editor, onEnd, field: editor.field };
}

function press(field: HTMLTextAreaElement, key: string, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  field.dispatchEvent(event);
  return event;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('text editor', () => {
  it.each([
    ['a new text: its words selected, so typing replaces them', true, [0, 5]],
    ['an existing text: the caret after its words', false, [5, 5]],
  ])('%s', async (_name, selectAll, range) => {
    const { field, onEnd, editor } = await open('Текст', selectAll as boolean);
    expect([field.selectionStart, field.selectionEnd]).toEqual(range);
    field.setRangeText('Look here', field.selectionStart, field.selectionEnd, 'end');
    editor.end(true);
    expect(onEnd).toHaveBeenCalledWith(selectAll ? 'Look here' : 'ТекстLook here');
  });

  it('an untouched new text that loses the focus keeps "Текст"', async () => {
    const { field, onEnd } = await open('Текст', true);
    field.blur();
    expect(onEnd).toHaveBeenCalledWith('Текст');
  });

  it('opens focused over the text, at least 200 x 50, holding its words', async () => {
    const { field } = await open();
    expect(document.activeElement).toBe(field);
    expect([field.value, field.style.width, field.style.height, field.style.left]).toEqual(['Текст', '200px', '50px', '10px']);
  });

  it.each([
    { name: 'Enter keeps', key: 'Enter', shift: false, ends: 'Текст!' },
    { name: 'Escape drops', key: 'Escape', shift: false, ends: null },
  ])('$name the edited words', async ({ key, shift, ends }) => {
    const { field, onEnd } = await open();
    field.value = 'Текст!';
    const event = press(field, key, shift);
    expect(event.defaultPrevented).toBe(true);
    expect(onEnd).toHaveBeenCalledExactlyOnceWith(ends);
    expect(field.isConnected).toBe(false);
  });

  it('leaves Shift+Enter and Backspace to the field itself', async () => {
    const { field, onEnd } = await open();
    expect(press(field, 'Enter', true).defaultPrevented).toBe(false);
    expect(press(field, 'Backspace').defaultPrevented).toBe(false);
    expect(onEnd).not.toHaveBeenCalled();
  });

  it('keeps the words when the field loses the focus, and ends only once', async () => {
    const { editor, field, onEnd } = await open();
    field.value = 'две\nстроки';
    field.blur();
    editor.end(false);
    expect(onEnd).toHaveBeenCalledExactlyOnceWith('две\nстроки');
  });
});

describe('the field behind the words being typed', () => {
  it.each([
    ['red words: white field', '#FF0000', '#ffffff'],
    ['black words: white field', '#000', '#ffffff'],
    ['white words: dark field', '#FFFFFF', '#1f2937'],
    ['yellow words: dark field', '#ffff00', '#1f2937'],
    ['rgb() light grey: dark field', 'rgb(230, 230, 230)', '#1f2937'],
    ['a colour it cannot read: white field', 'papayawhip', '#ffffff'],
  ])('%s', (_name, color, background) => {
    expect(fieldBackground(color)).toBe(background);
  });

  it('follows the colour when the words are restyled while typing', async () => {
    const { editor, field } = await open();
    editor.restyle({ color: '#ffffff', fontSize: 24, fontFamily: 'Arial' });
    expect(field.style.background).toMatch(/#1f2937|rgb\(31, 41, 55\)/);
    editor.restyle({ color: '#0000ff', fontSize: 24, fontFamily: 'Arial' });
    expect(field.style.background).toMatch(/#ffffff|white|rgb\(255, 255, 255\)/);
  });
});

describe('the field while typing', () => {
  it('draws the words in the font the text will have, with its metric-compatible stand-in', async () => {
    const { field } = await open();
    expect(field.style.fontFamily).toContain('Liberation Sans');
    expect(field.style.fontFamily.startsWith('Arial')).toBe(true);
  });
});
