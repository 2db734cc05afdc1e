// Everything the editor knows about one annotation kind, in the kind's own folder: how it is
// named and shown in the toolbar, its tool key, how a press (and a drag) makes its record,
// which toolbar controls it uses, how it behaves in the transform frame, and its Konva drawing.
// The registry (index.ts) lists the kinds; the shape types, the tools, the settings' choices
// and the editor's key table all come from it.

import type Konva from 'konva';
import type { Draft, DrawStyle, Point } from '../shapes';

export interface PlaceContext {
  /** Takes the number of the next counter marker. */
  nextCounter(): number;
}

/** What a drawing may need besides its record: the capture under the annotations. */
export interface SceneSource {
  /** The capture as loaded, at its own resolution; null where there is none (tests). */
  capture: CanvasImageSource | null;
  /** The capture's size in pixels. */
  captureWidth: number;
  captureHeight: number;
  /** Capture pixels per display pixel. */
  ratio: number;
}

export interface KindDrawing<N extends Konva.Node = Konva.Node> {
  create(shape: Draft<string>, scene: SceneSource): N;
  /** Lays a record's values onto an existing node. */
  sync(node: N, shape: Draft<string>, scene: SceneSource): void;
}

/** Toolbar controls beyond colour and line width that apply while a kind is drawn or selected. */
export type KindControl = 'font';

export interface Kind<T extends string = string> {
  type: T;
  /** The tool's tooltip, and the settings' name for it. */
  label: string;
  /** Inner SVG markup in a 24 x 24 box. */
  icon: string;
  /** The tool's key: one Latin letter, matched by the physical key whatever the layout. */
  key: string;
  /** "drag": press, move, release draws it; "place": a press puts it down at once. */
  gesture: 'drag' | 'place';
  /** The record at the press point. */
  begin(start: Point, style: DrawStyle, context: PlaceContext): Draft<T>;
  /** The draft as the pointer moves on from the start (drag kinds only). */
  drag?(draft: Draft<T>, start: Point, at: Point): Draft<T>;
  /** True for a finished drag that would draw nothing. */
  isEmpty?(shape: Draft<T>): boolean;
  controls: readonly KindControl[];
  /** Its words are edited in place (double-click, or a press with its tool). */
  editable: boolean;
  /** The transform frame offers its rotation handle. */
  rotatable: boolean;
  /** Lies under every other annotation: it hides the capture, not what is drawn over it. */
  underneath: boolean;
  drawing: KindDrawing<any>;
}

/** Keeps the kind's `type` as its literal, so the registry can derive the type union. */
export function defineKind<const T extends string>(kind: Kind<T>): Kind<T> {
  return kind;
}

/** The record every kind starts from. */
export function baseRecord<T extends string>(type: T, style: DrawStyle, at: Point = { x: 0, y: 0 }): Draft<T> {
  return { type, x: at.x, y: at.y, stroke: style.stroke, strokeWidth: style.strokeWidth, fill: style.fill };
}

/** Rectangle-like kinds: signed extents from the start, so a drag up or left goes negative. */
export function dragExtents<T extends string>(draft: Draft<T>, start: Point, at: Point): Draft<T> {
  return { ...draft, width: at.x - start.x, height: at.y - start.y };
}

/** Flat in both directions: a drag flat in one direction still makes a line-like shape. */
export function noExtent(shape: Draft<string>): boolean {
  return !shape.width && !shape.height;
}

/** A line whose points all coincide. */
export function noLength(shape: Draft<string>): boolean {
  const p = shape.points ?? [];
  for (let i = 2; i + 1 < p.length; i += 2) if (p[i] !== p[0] || p[i + 1] !== p[1]) return false;
  return true;
}
