import Konva from 'konva';
import { drawing, fillOf } from '../draw';

export const ellipseDrawing = drawing(
  () => new Konva.Ellipse({ radiusX: 0, radiusY: 0 }),
  (node, shape) =>
    node.setAttrs({
      radiusX: (shape.width ?? 0) / 2,
      radiusY: (shape.height ?? 0) / 2,
      stroke: shape.stroke,
      strokeWidth: shape.strokeWidth,
      fill: fillOf(shape),
    }),
);
