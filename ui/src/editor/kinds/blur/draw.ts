import Konva from 'konva';
import { drawing } from '../draw';
import type { SceneSource } from '../kind';
import { blurBox, mosaicGrid, type PixelBox } from './mosaic';

/** Shown where there is no capture to take the mosaic from. */
const PLACEHOLDER = '#888888';

/** The mosaic's grid as a small canvas, for the box it was made for. */
interface GridImage {
  key: string;
  canvas: HTMLCanvasElement;
}

function gridImage(capture: CanvasImageSource, box: PixelBox): HTMLCanvasElement | null {
  const crop = document.createElement('canvas');
  crop.width = box.width;
  crop.height = box.height;
  const context = crop.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(capture, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
  const grid = mosaicGrid(context.getImageData(0, 0, box.width, box.height).data, box.width, box.height);
  crop.width = 0;
  const canvas = document.createElement('canvas');
  canvas.width = grid.cols;
  canvas.height = grid.rows;
  canvas.getContext('2d')?.putImageData(new ImageData(grid.rgba, grid.cols, grid.rows), 0, 0);
  return canvas;
}

/**
 * The capture under the box, mosaicked: recomputed from the capture whenever the box covers
 * other capture pixels (drawn, dragged or resized), and drawn with smoothing into the box.
 */
export const blurDrawing = drawing(
  (scene: SceneSource) => {
    let cached: GridImage | null = null;
    const node: Konva.Shape = new Konva.Shape({
      // Never painted (the scene function draws the mosaic); it gives the box a hit area.
      fill: PLACEHOLDER,
      sceneFunc(context, shape) {
        const w = shape.width();
        const h = shape.height();
        const left = Math.min(0, w);
        const top = Math.min(0, h);
        const box = scene.capture
          ? blurBox(
              { type: 'blur', x: shape.x(), y: shape.y(), stroke: '', strokeWidth: 0, fill: '', width: w, height: h, scaleX: shape.scaleX(), scaleY: shape.scaleY() },
              scene.ratio,
              scene.captureWidth,
              scene.captureHeight,
            )
          : null;
        const key = box ? `${box.x},${box.y},${box.width},${box.height}` : '';
        if (box && scene.capture && cached?.key !== key) {
          const canvas = gridImage(scene.capture, box);
          cached = canvas ? { key, canvas } : null;
        }
        const native = context._context;
        if (cached && box) {
          native.imageSmoothingEnabled = true;
          native.imageSmoothingQuality = 'low';
          // The box as it lies on the capture, back in the node's own units.
          const sx = shape.scaleX() || 1;
          const sy = shape.scaleY() || 1;
          const x = box.x / scene.ratio - shape.x();
          const y = box.y / scene.ratio - shape.y();
          native.drawImage(cached.canvas, x / sx, y / sy, box.width / scene.ratio / sx, box.height / scene.ratio / sy);
        } else {
          native.fillStyle = PLACEHOLDER;
          native.fillRect(left, top, Math.abs(w), Math.abs(h));
        }
      },
      hitFunc(context, shape) {
        context.beginPath();
        context.rect(Math.min(0, shape.width()), Math.min(0, shape.height()), Math.abs(shape.width()), Math.abs(shape.height()));
        context.closePath();
        context.fillStrokeShape(shape);
      },
    });
    // A box drawn up or to the left has negative extents; the frame wants it the right way round.
    node.getSelfRect = () => ({
      x: Math.min(0, node.width()),
      y: Math.min(0, node.height()),
      width: Math.abs(node.width()),
      height: Math.abs(node.height()),
    });
    return node;
  },
  (node, shape) => node.setAttrs({ width: shape.width ?? 0, height: shape.height ?? 0 }),
);
