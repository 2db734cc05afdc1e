import Konva from 'konva';
import { drawing } from '../draw';

export const textDrawing = drawing(
  () => new Konva.Text(),
  (node, shape) =>
    node.setAttrs({ text: shape.text ?? '', fontSize: shape.fontSize, fontFamily: shape.fontFamily, fill: shape.stroke }),
);
