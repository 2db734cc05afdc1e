import { describe, expect, it } from 'vitest';
import type { Draft } from './shapes';
import { textBoxOf } from './textBox';

const rectangle = (extra: Partial<Draft>): Draft => ({
  type: 'rectangle',
  x: 10,
  y: 20,
  width: 100,
  height: 30,
  stroke: '#FF0000',
  strokeWidth: 3,
  fill: '',
  ...extra,
});

describe('the part of the capture text recognition reads', () => {
  const capture = { width: 2000, height: 1000 };
  const display = { width: 1000, height: 500 };
  it.each([
    { name: 'nothing selected: the whole capture', shape: null, box: undefined },
    { name: 'an arrow is no box', shape: rectangle({ type: 'arrow' }), box: undefined },
    { name: 'a rectangle in capture pixels', shape: rectangle({}), box: { x: 20, y: 40, width: 200, height: 60 } },
    {
      name: 'drawn right to left and scaled',
      shape: rectangle({ x: 300, width: -100, scaleX: 1.5 }),
      box: { x: 300, y: 40, width: 300, height: 60 },
    },
    { name: 'cut to the capture', shape: rectangle({ x: 950, width: 200 }), box: { x: 1900, y: 40, width: 100, height: 60 } },
    { name: 'wholly outside: the whole capture', shape: rectangle({ x: 1200 }), box: undefined },
  ])('$name', ({ shape, box }) => {
    expect(textBoxOf(shape, capture, display)).toEqual(box);
  });

  it('reads the whole capture before it is laid out', () => {
    expect(textBoxOf(rectangle({}), capture, { width: 0, height: 0 })).toBeUndefined();
  });
});
