import { describe, expect, it } from 'vitest';
import { displaySize } from './display';
import { editorKeyAction, textEditorKeyAction, type KeyPress } from './keys';

describe('page keys', () => {
  const rows: Array<{ press: KeyPress; textEditing?: boolean; hasSelection?: boolean; expected: string | null }> = [
    { press: { key: 'Delete' }, hasSelection: true, expected: 'delete' },
    { press: { key: 'Backspace' }, hasSelection: true, expected: 'delete' },
    { press: { key: 'Delete' }, hasSelection: false, expected: null },
    { press: { key: 'Backspace' }, hasSelection: true, textEditing: true, expected: null },
    { press: { key: 'z', ctrlKey: true }, expected: 'undo' },
    { press: { key: 'z', metaKey: true }, expected: 'undo' },
    { press: { key: 'Z', ctrlKey: true, shiftKey: true }, expected: 'redo' },
    { press: { key: 'z', ctrlKey: true }, textEditing: true, expected: null },
    { press: { key: 's', ctrlKey: true }, expected: 'save' },
    { press: { key: 'z' }, expected: null },
    { press: { key: 'Escape' }, hasSelection: true, expected: null },
  ];

  it.each(rows)('$press.key ctrl=$press.ctrlKey shift=$press.shiftKey editing=$textEditing -> $expected', (row) => {
    const state = { textEditing: row.textEditing ?? false, hasSelection: row.hasSelection ?? false };
    expect(editorKeyAction(row.press, state)).toBe(row.expected);
  });
});

describe('text editor keys', () => {
  it.each([
    { press: { key: 'Enter' }, expected: 'keep' },
    { press: { key: 'Enter', shiftKey: true }, expected: null },
    { press: { key: 'Escape' }, expected: 'drop' },
    { press: { key: 'Backspace' }, expected: null },
  ])('$press.key shift=$press.shiftKey -> $expected', ({ press, expected }) => {
    expect(textEditorKeyAction(press)).toBe(expected);
  });
});

describe('display size', () => {
  it.each([
    { image: [400, 300], expected: [400, 300] },
    { image: [2880, 1800], expected: [800, 500] },
    { image: [1000, 2000], expected: [300, 600] },
    { image: [3840, 2160], expected: [800, 450] },
  ])('$image in an 800 x 600 holder is shown at $expected', ({ image, expected }) => {
    const size = displaySize({ width: image[0], height: image[1] }, { width: 800, height: 600 });
    expect([size.width, size.height]).toEqual(expected);
  });

  it('takes 800 x 600 for a holder that reports no size', () => {
    expect(displaySize({ width: 2880, height: 1800 }, { width: 0, height: 0 })).toEqual({ width: 800, height: 500 });
  });
});
