// How a record becomes a Konva node. Each kind's draw.ts gives `create` (a new node) and `sync`
// (lay a record's values onto an existing node); the frame's work (position, rotation, scale)
// is shared.

import Konva from 'konva';
import type { NewShape } from '../shapes';

export interface KindDrawing<N extends Konva.Node = Konva.Node> {
  create(shape: NewShape): N;
  sync(node: N, shape: NewShape): void;
}

export function placeNode(node: Konva.Node, shape: NewShape): void {
  node.setAttrs({
    x: shape.x ?? 0,
    y: shape.y ?? 0,
    rotation: shape.rotation ?? 0,
    scaleX: shape.scaleX ?? 1,
    scaleY: shape.scaleY ?? 1,
  });
}

/** "transparent" means no fill at all, so a rectangle's inside lets clicks through. */
export function fillOf(shape: NewShape): string | undefined {
  return !shape.fill || shape.fill === 'transparent' ? undefined : shape.fill;
}

export function drawing<N extends Konva.Node>(make: () => N, apply: (node: N, shape: NewShape) => void): KindDrawing<N> {
  const sync = (node: N, shape: NewShape) => {
    placeNode(node, shape);
    apply(node, shape);
  };
  return {
    create(shape) {
      const node = make();
      sync(node, shape);
      return node;
    },
    sync,
  };
}
