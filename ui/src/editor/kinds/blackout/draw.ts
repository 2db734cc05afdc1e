import Konva from 'konva';
import { drawing } from '../draw';

export const BLACKOUT_FILL = '#000000';

export const blackoutDrawing = drawing(
  () => new Konva.Rect({ fill: BLACKOUT_FILL, opacity: 1 }),
  (node, shape) => node.setAttrs({ width: shape.width ?? 0, height: shape.height ?? 0 }),
);
