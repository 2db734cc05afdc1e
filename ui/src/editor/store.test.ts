import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import type { NewShape } from './shapes';
import { useEditorStore } from './store';

function rect(x = 0): NewShape {
  return { type: 'rectangle', x, y: 0, stroke: '#FF0000', strokeWidth: 3, fill: 'transparent', width: 10, height: 10 };
}

function text(words = 'Текст'): NewShape {
  return {
    type: 'text',
    x: 5,
    y: 5,
    stroke: '#FF0000',
    strokeWidth: 3,
    fill: 'transparent',
    text: words,
    fontSize: 24,
    fontFamily: 'Arial',
  };
}

let store: ReturnType<typeof useEditorStore>;

beforeEach(() => {
  setActivePinia(createPinia());
  store = useEditorStore();
  store.setImage('/cache/ravo/a.png', 'ravofile://local/cache/ravo/a.png', { width: 400, height: 300 });
});

describe('editor history', () => {
  it('drops the undone steps when a new one is made: A, B, C, undo twice, D, undo leaves A', () => {
    const [a, b, c, d] = [1, 2, 3, 4];
    store.addShape(rect(a));
    store.addShape(rect(b));
    store.addShape(rect(c));
    store.undo();
    store.undo();
    store.addShape(rect(d));
    expect([store.canRedo, store.history.length]).toEqual([false, 3]);
    store.undo();
    expect(store.shapes.map((s) => s.x)).toEqual([a]);
    store.redo();
    expect(store.shapes.map((s) => s.x)).toEqual([a, d]);
  });

  it('has undo and redo disabled right after loading', () => {
    expect([store.canUndo, store.canRedo, store.historyIndex, store.history.length]).toEqual([false, false, 0, 1]);
  });

  it('walks back to an empty canvas and forward again; a new shape cuts the redo branch', () => {
    store.addShape(rect(1));
    store.addShape(rect(2));
    store.addShape(rect(3));
    store.undo();
    store.undo();
    store.undo();
    expect(store.shapes).toEqual([]);
    expect([store.canUndo, store.canRedo]).toEqual([false, true]);
    store.undo(); // nothing left to undo: no change
    expect(store.historyIndex).toBe(0);
    store.redo();
    expect(store.shapes.map((s) => s.x)).toEqual([1]);
    store.addShape(rect(4));
    expect(store.canRedo).toBe(false);
    expect(store.shapes.map((s) => s.x)).toEqual([1, 4]);
  });

  it('keeps snapshots apart from the live records', () => {
    const id = store.addShape({ ...rect(), type: 'pen', points: [1, 2, 3, 4] });
    store.updateShape(id, { x: 50 });
    store.shapes[0].points!.push(9, 9);
    expect(store.history[1][0]).toMatchObject({ x: 0, points: [1, 2, 3, 4] });
  });

  it('clears the selection on undo and redo', () => {
    const id = store.addShape(rect());
    store.selectShape(id);
    store.undo();
    expect(store.selectedShapeId).toBeNull();
    store.redo();
    store.selectShape(id);
    store.redo();
    expect(store.selectedShapeId).toBe(id); // redo with nothing to redo changes nothing
  });

  it('records a deletion as a step and clears the selection of that shape only', () => {
    const a = store.addShape(rect(1));
    const b = store.addShape(rect(2));
    store.selectShape(b);
    store.deleteShape(a);
    expect(store.selectedShapeId).toBe(b);
    store.deleteSelected();
    expect([store.shapes.length, store.selectedShapeId, store.historyIndex]).toEqual([0, null, 4]);
    store.undo();
    expect(store.shapes.map((s) => s.id)).toEqual([b]);
  });

  it('does nothing on deleteSelected without a selection, nor for an unknown id', () => {
    store.addShape(rect());
    store.deleteSelected();
    store.deleteShape('shape_0_none');
    expect([store.shapes.length, store.historyIndex]).toEqual([1, 1]);
  });
});

describe('written-back edits', () => {
  // Each row: what the user did to a shape after drawing it, and the fields written back.
  const edits = [
    { name: 'move', changes: { x: 40, y: 30 } },
    { name: 'resize', changes: { x: 2, scaleX: 1.5, scaleY: 1.5 } },
    { name: 'rotation', changes: { rotation: 45 } },
    { name: 'words', changes: { text: 'Hello' } },
  ];

  it.each(edits)('$name is one history step that undo takes back and redo brings again', ({ changes }) => {
    const id = store.addShape(text());
    expect(store.commitShape(id, changes)).toBe(true);
    expect(store.historyIndex).toBe(2);
    store.undo();
    expect(store.shapes[0]).toMatchObject(text());
    store.redo();
    expect(store.shapes[0]).toMatchObject(changes);
  });

  it('keeps a moved shape moved when a later shape is undone', () => {
    const id = store.addShape(rect());
    store.commitShape(id, { x: 70 });
    store.addShape(rect(5));
    store.undo();
    expect(store.shapes).toHaveLength(1);
    expect(store.shapes[0].x).toBe(70);
  });

  it('adds no step when nothing changed (a click on a shape, a text kept as it was)', () => {
    const id = store.addShape(text());
    expect(store.commitShape(id, { x: 5, y: 5, text: 'Текст' })).toBe(false);
    expect(store.historyIndex).toBe(1);
  });

  it('undoes words edited on a new text back to "Текст"', () => {
    const id = store.addShape(text());
    store.commitShape(id, { text: 'first' });
    store.commitShape(id, { text: 'second' });
    store.undo();
    expect(store.shapes[0].text).toBe('first');
    store.undo();
    expect(store.shapes[0].text).toBe('Текст');
  });
});

describe('toolbar values and the selected text', () => {
  it('copies a text\'s colour, size and font into the toolbar when it is selected', () => {
    const id = store.addShape({ ...text(), stroke: '#00FF00', fontSize: 40, fontFamily: 'Georgia' });
    store.selectShape(id);
    expect([store.strokeColor, store.fontSize, store.fontFamily]).toEqual(['#00FF00', 40, 'Georgia']);
  });

  it('applies colour, size and font to the selected text, a slider drag merging into one step', () => {
    const id = store.addShape(text());
    store.selectShape(id);
    store.setFontSize(30);
    store.setFontSize(31);
    store.setFontSize(32);
    expect([store.shapes[0].fontSize, store.historyIndex]).toEqual([32, 2]);
    store.setStrokeColor('#0000FF');
    store.setFontFamily('Verdana');
    expect(store.shapes[0]).toMatchObject({ fontSize: 32, stroke: '#0000FF', fontFamily: 'Verdana' });
    expect(store.historyIndex).toBe(4);
    store.undo();
    store.undo();
    expect(store.shapes[0]).toMatchObject({ fontSize: 32, stroke: '#FF0000', fontFamily: 'Arial' });
    store.undo();
    expect(store.shapes[0].fontSize).toBe(24);
  });

  it('leaves a selected rectangle\'s colour alone when the palette changes', () => {
    const id = store.addShape(rect());
    store.selectShape(id);
    store.setStrokeColor('#00FF00');
    expect([store.shapes[0].stroke, store.strokeColor, store.historyIndex]).toEqual(['#FF0000', '#00FF00', 1]);
  });

  it.each([
    { value: 0, expected: 1 },
    { value: 4.6, expected: 5 },
    { value: 25, expected: 10 },
  ])('clamps the line width $value to $expected', ({ value, expected }) => {
    store.setStrokeWidth(value);
    expect(store.strokeWidth).toBe(expected);
  });

  it('clamps the font size to 10..72', () => {
    store.setFontSize(5);
    expect(store.fontSize).toBe(10);
    store.setFontSize(100);
    expect(store.fontSize).toBe(72);
  });
});

describe('tools, counters and clearing', () => {
  it('clears the selection when a drawing tool is chosen, not when select is', () => {
    const id = store.addShape(rect());
    store.selectShape(id);
    store.setTool('select');
    expect(store.selectedShapeId).toBe(id);
    store.setTool('pen');
    expect(store.selectedShapeId).toBeNull();
  });

  it('never gives a counter number back: 1, 2, undo, then 3', () => {
    const numbers: number[] = [];
    const place = () => {
      const n = store.getNextCounterValue();
      numbers.push(n);
      store.addShape({ ...rect(), type: 'counter', counterNumber: n });
    };
    place();
    place();
    store.undo();
    place();
    expect(numbers).toEqual([1, 2, 3]);
    expect(store.shapes.map((s) => s.counterNumber)).toEqual([1, 3]);
  });

  it('clearEditor empties everything but keeps colours, width and font; a new image restarts counters', () => {
    store.setStrokeColor('#000000');
    store.setStrokeWidth(7);
    store.setFontFamily('Georgia');
    store.setTool('pen');
    store.getNextCounterValue();
    store.addShape(rect());
    store.clearEditor();
    expect({
      path: store.imagePath,
      shapes: store.shapes,
      tool: store.currentTool,
      history: store.history,
      index: store.historyIndex,
      counter: store.counterValue,
      kept: [store.strokeColor, store.strokeWidth, store.fontFamily],
    }).toEqual({
      path: '',
      shapes: [],
      tool: 'select',
      history: [],
      index: -1,
      counter: 1,
      kept: ['#000000', 7, 'Georgia'],
    });
  });

  it('gives shapes ids of the form shape_<ms>_<base 36>', () => {
    const a = store.addShape(rect());
    const b = store.addShape(rect());
    expect(a).toMatch(/^shape_\d+_[0-9a-z]{1,9}$/);
    expect(a).not.toBe(b);
  });
});

describe('editor settings', () => {
  const rows = [
    {
      name: 'all three taken',
      settings: { default_tool: 'pen', default_color: '#00ff00', default_line_width: 5 },
      expected: ['pen', '#00ff00', 5],
    },
    { name: 'width above the slider clamped', settings: { default_line_width: 20 }, expected: ['select', '#FF0000', 10] },
    { name: 'width below clamped', settings: { default_line_width: -3 }, expected: ['select', '#FF0000', 1] },
    {
      name: 'malformed values skipped',
      settings: { default_tool: 'laser', default_color: 'red; x', default_line_width: '7' },
      expected: ['select', '#FF0000', 3],
    },
    { name: 'nothing held', settings: {}, expected: ['select', '#FF0000', 3] },
  ];

  it.each(rows)('$name', ({ settings, expected }) => {
    store.applySettings(settings);
    expect([store.currentTool, store.strokeColor, store.strokeWidth]).toEqual(expected);
  });
});
