// Helpers for the kinds' Konva drawings: `create` makes a node, `sync` lays a record's values
// onto it; the frame's work (position, rotation, scale) is shared.

import Konva from 'konva';
import type { Draft } from '../shapes';
import type { KindDrawing, SceneSource } from './kind';

export function placeNode(node: Konva.Node, shape: Draft<string>): void {
  node.setAttrs({
    x: shape.x ?? 0,
    y: shape.y ?? 0,
    rotation: shape.rotation ?? 0,
    scaleX: shape.scaleX ?? 1,
    scaleY: shape.scaleY ?? 1,
  });
}

/** "transparent" means no fill at all, so a rectangle's inside lets clicks through. */
export function fillOf(shape: Draft<string>): string | undefined {
  return !shape.fill || shape.fill === 'transparent' ? undefined : shape.fill;
}

export function drawing<N extends Konva.Node>(
  make: (scene: SceneSource) => N,
  apply: (node: N, shape: Draft<string>, scene: SceneSource) => void,
): KindDrawing<N> {
  const sync = (node: N, shape: Draft<string>, scene: SceneSource) => {
    placeNode(node, shape);
    apply(node, shape, scene);
  };
  return {
    create(shape, scene) {
      const node = make(scene);
      sync(node, shape, scene);
      return node;
    },
    sync,
  };
}
