import Konva from 'konva';
import { drawing } from '../draw';
export const COUNTER_RADIUS = 16;

const BOX = COUNTER_RADIUS * 2;

/** A filled circle centred on the point with its number in white bold, centred in a 32 px box. */
export const counterDrawing = drawing(
  () => {
    const group = new Konva.Group();
    group.add(new Konva.Circle({ name: 'counter-disc', radius: COUNTER_RADIUS }));
    group.add(
      new Konva.Text({
        name: 'counter-number',
        x: -COUNTER_RADIUS,
        y: -COUNTER_RADIUS,
        width: BOX,
        height: BOX,
        align: 'center',
        verticalAlign: 'middle',
        fontSize: 18,
        fontStyle: 'bold',
        fill: '#FFFFFF',
      }),
    );
    return group;
  },
  (group, shape) => {
    group.findOne<Konva.Circle>('.counter-disc')?.fill(shape.stroke);
    group.findOne<Konva.Text>('.counter-number')?.text(String(shape.counterNumber ?? 1));
  },
);
