// Every kind's Konva drawing by its type; kept apart from the models so that state and
// gestures load without Konva.

import type { ShapeType } from '../shapes';
import { arrowDrawing } from './arrow/draw';
import { blackoutDrawing } from './blackout/draw';
import { blurDrawing } from './blur/draw';
import { counterDrawing } from './counter/draw';
import type { KindDrawing } from './draw';
import { ellipseDrawing } from './ellipse/draw';
import { penDrawing } from './pen/draw';
import { rectangleDrawing } from './rectangle/draw';
import { textDrawing } from './text/draw';

export const DRAWINGS: Record<ShapeType, KindDrawing<any>> = {
  arrow: arrowDrawing,
  rectangle: rectangleDrawing,
  ellipse: ellipseDrawing,
  text: textDrawing,
  pen: penDrawing,
  blur: blurDrawing,
  blackout: blackoutDrawing,
  counter: counterDrawing,
};
