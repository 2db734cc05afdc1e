// Every annotation kind by its type.

import type { ShapeType } from '../shapes';
import { arrow } from './arrow/model';
import { blackout } from './blackout/model';
import { blur } from './blur/model';
import { counter } from './counter/model';
import { ellipse } from './ellipse/model';
import type { KindModel } from './kind';
import { pen } from './pen/model';
import { rectangle } from './rectangle/model';
import { text } from './text/model';

export const KINDS: Record<ShapeType, KindModel> = { arrow, rectangle, ellipse, text, pen, blur, blackout, counter };
export type { KindModel } from './kind';
