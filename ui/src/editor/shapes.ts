// Annotation records: plain data, deep-copied into history snapshots and drawn again from them.
// Coordinates are those of the displayed canvas, not of the image file.

import type { ShapeType } from './kinds';

export type { ShapeType } from './kinds';
export type ToolType = 'select' | ShapeType;

/** A record's fields as a kind makes them; `T` is the kind's type. */
export interface Draft<T extends string = ShapeType> {
  type: T;
  /** Position of the node; 0 for shapes whose geometry lies in `points` until moved. */
  x: number;
  y: number;
  stroke: string;
  strokeWidth: number;
  fill: string;
  /** Flat x1, y1, x2, y2, ... (pen and arrow). */
  points?: number[];
  /** Signed drag extents (rectangle, blur, blackout) or full diameters (ellipse). */
  width?: number;
  height?: number;
  text?: string;
  fontSize?: number;
  fontFamily?: string;
  counterNumber?: number;
  /** What the transform frame did to the node; absent means untouched. */
  rotation?: number;
  scaleX?: number;
  scaleY?: number;
}

export type NewShape = Draft<ShapeType>;

export interface ShapeRecord extends NewShape {
  id: string;
}

/** The fields a user changes after drawing: geometry from a drag or the frame, words, style. */
export type ShapeChanges = Partial<Omit<ShapeRecord, 'id' | 'type'>>;

export const PALETTE = [
  '#FF0000',
  '#FF8C00',
  '#FFD700',
  '#00FF00',
  '#00CED1',
  '#0000FF',
  '#8B00FF',
  '#000000',
  '#FFFFFF',
] as const;

export const FONTS = ['Arial', 'Helvetica', 'Times New Roman', 'Georgia', 'Courier New', 'Verdana'] as const;

/**
 * The families a text is drawn with for each font the editor offers: the font itself where it
 * is installed, else a metric-compatible one (Liberation, which the package depends on, or the
 * Chrome OS cores), so that a missing Arial never turns into the system's serif default and the
 * words keep their width.
 */
const FONT_STACKS: Record<string, string> = {
  Arial: 'Arial, "Liberation Sans", Arimo, Helvetica, sans-serif',
  Helvetica: 'Helvetica, Arial, "Liberation Sans", Arimo, sans-serif',
  'Times New Roman': '"Times New Roman", "Liberation Serif", Tinos, serif',
  Georgia: 'Georgia, "Gelasio", "Liberation Serif", serif',
  'Courier New': '"Courier New", "Liberation Mono", Cousine, monospace',
  Verdana: 'Verdana, "DejaVu Sans", "Liberation Sans", sans-serif',
};

/** The font list to draw `family` with; a family the editor does not offer falls back to sans. */
export function fontStack(family: string): string {
  return FONT_STACKS[family] ?? `"${family.replace(/["\\]/g, '')}", sans-serif`;
}

export const STROKE_WIDTH_RANGE = { min: 1, max: 10 } as const;
export const FONT_SIZE_RANGE = { min: 10, max: 72 } as const;

/** "shape_<ms>_<up to nine base-36 characters>" */
export function newShapeId(now: number = Date.now(), random: () => number = Math.random): string {
  return `shape_${now}_${random().toString(36).slice(2, 11)}`;
}

export function cloneShapes(shapes: readonly ShapeRecord[]): ShapeRecord[] {
  return shapes.map((shape) => ({ ...shape, ...(shape.points ? { points: [...shape.points] } : {}) }));
}

/** The style new shapes take from the toolbar. */
export interface DrawStyle {
  stroke: string;
  strokeWidth: number;
  fill: string;
  fontSize: number;
  fontFamily: string;
}

export interface Point {
  x: number;
  y: number;
}
