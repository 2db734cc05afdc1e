import Konva from 'konva';
import { drawing } from '../draw';

export const penDrawing = drawing(
  () => new Konva.Line({ points: [], lineCap: 'round', lineJoin: 'round' }),
  (node, shape) => node.setAttrs({ points: shape.points ?? [], stroke: shape.stroke, strokeWidth: shape.strokeWidth }),
);
