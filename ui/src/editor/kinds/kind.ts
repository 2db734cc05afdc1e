// What an annotation kind tells the rest of the editor: how a press (and a drag) makes its
// record, and which toolbar controls it uses. Its Konva drawing sits beside it in draw.ts.

import type { DrawStyle, NewShape, Point, ShapeType } from '../shapes';

export interface PlaceContext {
  /** Takes the number of the next counter marker. */
  nextCounter(): number;
}

export interface KindModel {
  type: ShapeType;
  /** "drag": press, move, release draws it; "place": a press puts it down at once. */
  gesture: 'drag' | 'place';
  /** The record at the press point. */
  begin(start: Point, style: DrawStyle, context: PlaceContext): NewShape;
  /** The draft as the pointer moves on from the start (drag kinds only). */
  drag?(draft: NewShape, start: Point, at: Point): NewShape;
  /** True for a finished drag that would draw nothing (it ended where it began). */
  isEmpty?(shape: NewShape): boolean;
  /** The text size and font controls apply while this kind's tool is active or it is selected. */
  fontControls: boolean;
}

/** The record every kind starts from. */
export function baseRecord(type: ShapeType, style: DrawStyle, at: Point = { x: 0, y: 0 }): NewShape {
  return { type, x: at.x, y: at.y, stroke: style.stroke, strokeWidth: style.strokeWidth, fill: style.fill };
}

/** Rectangle-like kinds: signed extents from the start, so a drag up or left goes negative. */
export function dragExtents(draft: NewShape, start: Point, at: Point): NewShape {
  return { ...draft, width: at.x - start.x, height: at.y - start.y };
}

export function noExtent(shape: NewShape): boolean {
  return !shape.width && !shape.height;
}

/** A line whose points all coincide. */
export function noLength(shape: NewShape): boolean {
  const p = shape.points ?? [];
  for (let i = 2; i + 1 < p.length; i += 2) if (p[i] !== p[0] || p[i + 1] !== p[1]) return false;
  return true;
}
