// The registry of annotation kinds, in toolbar order. A new kind is a folder of its own and one
// line here; the shape types, the toolbar, the settings' default-tool choices and the editor's
// key table all follow from this list.

import { arrow } from './arrow';
import { blackout } from './blackout';
import { blur } from './blur';
import { counter } from './counter';
import { ellipse } from './ellipse';
import type { Kind } from './kind';
import { pen } from './pen';
import { rectangle } from './rectangle';
import { text } from './text';

export const KIND_LIST = [arrow, rectangle, ellipse, text, pen, blur, blackout, counter] as const;

export type ShapeType = (typeof KIND_LIST)[number]['type'];

export const KINDS = Object.fromEntries(KIND_LIST.map((kind) => [kind.type, kind])) as unknown as {
  [T in ShapeType]: Kind<T>;
};

export function isShapeType(value: unknown): value is ShapeType {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(KINDS, value);
}

export type { Kind, KindDrawing, SceneSource } from './kind';
