import Konva from 'konva';
import { drawing } from '../draw';
import { BLUR_FILL, BLUR_OPACITY } from './model';

export const blurDrawing = drawing(
  () => new Konva.Rect({ fill: BLUR_FILL, opacity: BLUR_OPACITY }),
  (node, shape) => node.setAttrs({ width: shape.width ?? 0, height: shape.height ?? 0 }),
);
