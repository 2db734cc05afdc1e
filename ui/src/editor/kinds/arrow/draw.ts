import Konva from 'konva';
import { drawing } from '../draw';

// The head's size; kept here rather than imported from the kind, which imports this drawing.
const HEAD_LENGTH = 15;
const HEAD_WIDTH = 12;

export const arrowDrawing = drawing(
  () => new Konva.Arrow({ points: [], pointerLength: HEAD_LENGTH, pointerWidth: HEAD_WIDTH, lineCap: 'round' }),
  (node, shape) =>
    node.setAttrs({ points: shape.points ?? [], stroke: shape.stroke, fill: shape.stroke, strokeWidth: shape.strokeWidth }),
);
