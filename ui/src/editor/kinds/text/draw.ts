import Konva from 'konva';
import { fontStack } from '../../shapes';
import { drawing } from '../draw';

export const textDrawing = drawing(
  () => new Konva.Text(),
  (node, shape) =>
    node.setAttrs({ text: shape.text ?? '', fontSize: shape.fontSize, fontFamily: fontStack(shape.fontFamily ?? 'Arial'), fill: shape.stroke }),
);
