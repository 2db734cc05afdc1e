// The canvas controller driven as the Konva scene drives it: pointer down, moves, up and clicks,
// with the editor store behind it wired as the view wires it. Each case checks the store.

import { createPinia, setActivePinia } from 'pinia';
import { describe, expect, it } from 'vitest';
import { CanvasController, storeHooks } from './controller';
import type { NewShape, Point, ToolType } from './shapes';
import { useEditorStore } from './store';

const p = (x: number, y: number): Point => ({ x, y });

/** An editor on a 800 x 600 capture with `tool` chosen, and a pointer to drive it. */
function editorWith(tool: ToolType) {
  setActivePinia(createPinia());
  const store = useEditorStore();
  store.setImage('/cache/ravo/a.png', 'ravofile://local/cache/ravo/a.png', { width: 800, height: 600 });
  store.setTool(tool);
  const edits: Array<{ id: string; fresh: boolean }> = [];
  const drafts: Array<NewShape | null> = [];
  const controller = new CanvasController(
    storeHooks(store, (id, fresh) => edits.push({ id, fresh })),
    { showDraft: (draft) => drafts.push(draft), kindOf: (id) => store.shapes.find((s) => s.id === id)?.type },
  );
  const pointer = {
    /** Press at the first point, move through the others, release; then the click Konva sends. */
    drag(...points: Point[]) {
      controller.pointerDown(points[0], null);
      for (const at of points.slice(1)) controller.pointerMove(at);
      controller.pointerUp();
      controller.click(null, true);
    },
    /** A press and release on the annotation `target` (or on the empty stage), and its click. */
    click(at: Point, target: string | null = null) {
      controller.pointerDown(at, target);
      controller.pointerUp();
      controller.click(target, target === null);
    },
  };
  return { store, controller, pointer, edits, drafts };
}

describe('drawing with a drag', () => {
  const rows: Array<{ name: string; tool: ToolType; path: Point[]; record: object }> = [
    { name: 'rectangle', tool: 'rectangle', path: [p(10, 20), p(30, 30), p(60, 70)], record: { x: 10, y: 20, width: 50, height: 50 } },
    { name: 'rectangle flat, purely horizontal', tool: 'rectangle', path: [p(10, 20), p(90, 20)], record: { x: 10, width: 80, height: 0 } },
    { name: 'ellipse flat, purely horizontal', tool: 'ellipse', path: [p(10, 20), p(90, 20)], record: { x: 50, y: 20, width: 80, height: 0 } },
    { name: 'blur flat, purely vertical', tool: 'blur', path: [p(10, 20), p(10, 90)], record: { x: 10, width: 0, height: 70 } },
    { name: 'blackout up and left', tool: 'blackout', path: [p(100, 100), p(40, 70)], record: { width: -60, height: -30 } },
    { name: 'arrow', tool: 'arrow', path: [p(1, 2), p(5, 5), p(70, 80)], record: { points: [1, 2, 70, 80] } },
    { name: 'pen', tool: 'pen', path: [p(1, 1), p(2, 3), p(4, 5)], record: { points: [1, 1, 2, 3, 4, 5] } },
  ];

  it.each(rows)('$name: one record and one history step, the tool stays', ({ tool, path, record }) => {
    const { store, pointer } = editorWith(tool);
    pointer.drag(...path);
    expect(store.shapes).toHaveLength(1);
    expect(store.shapes[0]).toMatchObject({ type: tool, ...record });
    expect([store.historyIndex, store.currentTool, store.selectedShapeId]).toEqual([1, tool, null]);
    store.undo();
    expect(store.shapes).toEqual([]);
  });

  it.each(['rectangle', 'ellipse', 'blur', 'arrow'] as ToolType[])('%s: a press and release in place makes nothing', (tool) => {
    const { store, pointer } = editorWith(tool);
    pointer.click(p(5, 5));
    pointer.drag(p(5, 5), p(5, 5));
    expect([store.shapes.length, store.historyIndex]).toEqual([0, 0]);
  });

  it('shows the draft while it is drawn and takes it away at the release', () => {
    const { store, controller, drafts } = editorWith('rectangle');
    controller.pointerDown(p(0, 0), null);
    controller.pointerMove(p(10, 10));
    expect(controller.drawing).toBe(true);
    expect(store.shapes).toEqual([]);
    controller.pointerUp();
    expect(drafts.map((d) => d && d.width)).toEqual([0, 10, null]);
    expect(controller.drawing).toBe(false);
  });

  it('does nothing with the select tool or off the stage', () => {
    const { store, controller, pointer } = editorWith('select');
    pointer.drag(p(0, 0), p(50, 50));
    store.setTool('rectangle');
    controller.pointerDown(null, null);
    controller.pointerMove(p(9, 9));
    controller.pointerUp();
    expect(store.shapes).toEqual([]);
  });
});

describe('placing', () => {
  it('a text is put down selected, with its words editor open and ready to be typed over', () => {
    const { store, pointer, edits } = editorWith('text');
    pointer.click(p(30, 40));
    expect(store.shapes).toEqual([expect.objectContaining({ type: 'text', x: 30, y: 40, text: 'Текст' })]);
    expect(store.selectedShapeId).toBe(store.shapes[0].id);
    expect(edits).toEqual([{ id: store.shapes[0].id, fresh: true }]);
    // The click that follows lands on the stage, where the press was: the text tool stays.
    expect(store.currentTool).toBe('text');
  });

  it('a press with the text tool on a text opens its words, as they are, and adds nothing', () => {
    const { store, pointer, edits } = editorWith('text');
    pointer.click(p(30, 40));
    const id = store.shapes[0].id;
    store.setTool('text');
    edits.length = 0;
    pointer.click(p(35, 45), id);
    expect(store.shapes).toHaveLength(1);
    expect(edits).toEqual([{ id, fresh: false }]);
  });

  it('counters are numbered 1, 2, 3 and not selected', () => {
    const { store, pointer } = editorWith('counter');
    pointer.click(p(10, 10));
    pointer.click(p(20, 10));
    store.undo();
    pointer.click(p(30, 10));
    expect(store.shapes.map((s) => s.counterNumber)).toEqual([1, 3]);
    expect(store.currentTool).toBe('counter');
  });
});

describe('selecting', () => {
  it('a click on an annotation with a drawing tool adds the empty press, selects the annotation and takes the select tool', () => {
    const { store, pointer } = editorWith('rectangle');
    pointer.drag(p(10, 10), p(50, 50));
    const id = store.shapes[0].id;
    pointer.click(p(20, 20), id);
    expect([store.selectedShapeId, store.currentTool, store.shapes.length]).toEqual([id, 'select', 1]);
    pointer.click(p(700, 500));
    expect(store.selectedShapeId).toBeNull();
  });

  it('an empty-stage click with a drawing tool keeps the selection', () => {
    const { store, pointer } = editorWith('rectangle');
    pointer.drag(p(10, 10), p(50, 50));
    store.selectShape(store.shapes[0].id);
    store.currentTool = 'ellipse';
    pointer.click(p(700, 500));
    expect(store.selectedShapeId).toBe(store.shapes[0].id);
  });
});
