import Konva from 'konva';
import { drawing, fillOf } from '../draw';

export const rectangleDrawing = drawing(
  () => new Konva.Rect(),
  (node, shape) =>
    node.setAttrs({
      width: shape.width ?? 0,
      height: shape.height ?? 0,
      stroke: shape.stroke,
      strokeWidth: shape.strokeWidth,
      fill: fillOf(shape),
    }),
);
