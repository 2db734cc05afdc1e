import { describe, expect, it } from 'vitest';
import { DrawGesture } from './gesture';
import { KINDS } from './kinds';
import type { DrawStyle, Point, ShapeType } from './shapes';

const style: DrawStyle = { stroke: '#00FF00', strokeWidth: 4, fill: 'transparent', fontSize: 30, fontFamily: 'Georgia' };
const noCounter = { nextCounter: () => 99 };

/** Press at the first point, move through the rest, release; the finished record or null. */
function drawWith(type: ShapeType, points: Point[]) {
  const gesture = new DrawGesture(KINDS[type]);
  gesture.press(points[0], style, noCounter);
  for (const p of points.slice(1)) gesture.move(p);
  const shape = gesture.release();
  return { shape, phase: gesture.phase };
}

describe('drag gestures', () => {
  const p = (x: number, y: number) => ({ x, y });
  const rows: Array<{ name: string; type: ShapeType; path: Point[]; expected: object }> = [
    {
      name: 'rectangle down-right',
      type: 'rectangle',
      path: [p(10, 20), p(40, 60)],
      expected: { x: 10, y: 20, width: 30, height: 40, stroke: '#00FF00', strokeWidth: 4, fill: 'transparent' },
    },
    {
      name: 'rectangle right to left gets negative extents',
      type: 'rectangle',
      path: [p(100, 100), p(80, 90), p(60, 70)],
      expected: { x: 100, y: 100, width: -40, height: -30 },
    },
    { name: 'blur', type: 'blur', path: [p(5, 5), p(15, 25)], expected: { x: 5, y: 5, width: 10, height: 20, fill: '#888888' } },
    { name: 'blackout', type: 'blackout', path: [p(5, 5), p(1, 2)], expected: { width: -4, height: -3, fill: '#000000' } },
    {
      name: 'ellipse centred between press and pointer, full diameters',
      type: 'ellipse',
      path: [p(100, 50), p(60, 90)],
      expected: { x: 80, y: 70, width: 40, height: 40 },
    },
    {
      name: 'arrow ends where the pointer last was',
      type: 'arrow',
      path: [p(1, 2), p(50, 60), p(70, 80)],
      expected: { x: 0, y: 0, points: [1, 2, 70, 80] },
    },
    {
      name: 'pen keeps every point',
      type: 'pen',
      path: [p(1, 1), p(2, 3), p(4, 5)],
      expected: { x: 0, y: 0, points: [1, 1, 2, 3, 4, 5], strokeWidth: 4 },
    },
  ];

  it.each(rows)('$name', ({ type, path, expected }) => {
    const { shape, phase } = drawWith(type, path);
    expect(shape).toMatchObject({ type, ...expected });
    expect(phase).toBe('idle');
  });

  it.each(['rectangle', 'ellipse', 'arrow', 'pen', 'blur', 'blackout'] as ShapeType[])(
    '%s: a press and release without moving makes nothing',
    (type) => {
      expect(drawWith(type, [{ x: 5, y: 5 }]).shape).toBeNull();
      // A pointer that moves in place (a jitter report of the press point) is no move either.
      expect(drawWith(type, [{ x: 5, y: 5 }, { x: 5, y: 5 }]).shape).toBeNull();
    },
  );

  it.each(['rectangle', 'ellipse', 'arrow', 'blur'] as ShapeType[])('%s: a drag back to the press makes nothing', (type) => {
    expect(drawWith(type, [{ x: 5, y: 5 }, { x: 30, y: 30 }, { x: 5, y: 5 }]).shape).toBeNull();
  });

  it('goes idle -> pointing -> dragging -> idle and ignores moves while idle', () => {
    const gesture = new DrawGesture(KINDS.rectangle);
    expect(gesture.move({ x: 1, y: 1 })).toBeNull();
    gesture.press({ x: 0, y: 0 }, style, noCounter);
    expect(gesture.phase).toBe('pointing');
    gesture.move({ x: 3, y: 3 });
    expect(gesture.phase).toBe('dragging');
    gesture.release();
    expect([gesture.phase, gesture.release()]).toEqual(['idle', null]);
  });
});

describe('place gestures', () => {
  it('puts a text down at the press with "Текст" in the toolbar font', () => {
    const gesture = new DrawGesture(KINDS.text);
    const result = gesture.press({ x: 7, y: 8 }, style, noCounter);
    expect(result).toEqual({
      kind: 'placed',
      shape: expect.objectContaining({ type: 'text', x: 7, y: 8, text: 'Текст', fontSize: 30, fontFamily: 'Georgia', stroke: '#00FF00' }),
    });
    expect(gesture.phase).toBe('idle');
  });

  it('numbers counters from the context, one number per press', () => {
    let next = 1;
    const context = { nextCounter: () => next++ };
    const gesture = new DrawGesture(KINDS.counter);
    const numbers = [1, 2, 3].map(() => {
      const result = gesture.press({ x: 0, y: 0 }, style, context);
      return result.kind === 'placed' ? result.shape.counterNumber : undefined;
    });
    expect(numbers).toEqual([1, 2, 3]);
  });
});
