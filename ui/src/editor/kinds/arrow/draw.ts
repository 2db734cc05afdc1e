import Konva from 'konva';
import { drawing } from '../draw';
import { HEAD_LENGTH, HEAD_WIDTH } from './model';

export const arrowDrawing = drawing(
  () => new Konva.Arrow({ points: [], pointerLength: HEAD_LENGTH, pointerWidth: HEAD_WIDTH, lineCap: 'round' }),
  (node, shape) =>
    node.setAttrs({ points: shape.points ?? [], stroke: shape.stroke, fill: shape.stroke, strokeWidth: shape.strokeWidth }),
);
