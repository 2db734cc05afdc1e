// The editor's Konva scene: the capture on a layer of its own, drawn once, and the annotations
// with the transform frame on a layer above it. The scene follows the store's records (see
// `render`); gestures and edits go back to the store through the hooks, never straight into
// nodes that the next render would overwrite.

import Konva from 'konva';
import { SceneCanvas } from 'konva/lib/Canvas';
import { DrawGesture } from './gesture';
import { KINDS } from './kinds';
import { DRAWINGS } from './kinds/drawings';
import { encodeRuns, toBase64 } from './runs';
import { tilesToRead } from './tiles';
import type { DrawStyle, NewShape, ShapeChanges, ShapeRecord, ToolType } from './shapes';
import type { Size } from './store';

export interface CanvasHooks {
  tool(): ToolType;
  style(): DrawStyle;
  nextCounter(): number;
  /** Stores a finished shape; answers its id. */
  add(shape: NewShape): string;
  /** Selects an annotation (switching to the select tool) or clears the selection. */
  select(id: string | null, switchTool: boolean): void;
  /** Writes a user's change to a shape back into its record. */
  commit(id: string, changes: ShapeChanges): void;
  editText(id: string): void;
}

/** The annotations at the capture's resolution, cut to where they are, transparent elsewhere. */
export interface Overlay {
  /** Base64 of the RGBA pixels in runs (see runs.ts). */
  data: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export const FRAME_COLOUR = 'rgb(0, 161, 255)';
export const FRAME_MIN_SIZE = 10;
const ANNOTATION = 'annotation';
const PNG_PREFIX = 'data:image/png;base64,';
/** Capture pixels each way of the pieces the overlay is read back in. */
const OVERLAY_TILE = 64;

export class EditorCanvas {
  readonly stage: Konva.Stage;
  private readonly imageLayer: Konva.Layer;
  private readonly layer: Konva.Layer;
  private readonly frame: Konva.Transformer;
  private readonly nodes = new Map<string, Konva.Node>();
  private gesture: DrawGesture | null = null;
  private draft: Konva.Node | null = null;
  private draftType: keyof typeof DRAWINGS | null = null;
  private readonly releaseOutside = () => this.release();

  constructor(
    container: HTMLDivElement,
    image: CanvasImageSource,
    readonly display: Size,
    readonly imageSize: Size,
    private readonly hooks: CanvasHooks,
  ) {
    this.stage = new Konva.Stage({ container, width: display.width, height: display.height });
    this.imageLayer = new Konva.Layer({ listening: false });
    this.imageLayer.add(new Konva.Image({ image, x: 0, y: 0, width: display.width, height: display.height }));
    this.layer = new Konva.Layer();
    this.frame = new Konva.Transformer({
      enabledAnchors: ['top-left', 'top-right', 'bottom-left', 'bottom-right'],
      rotateEnabled: true,
      rotateAnchorOffset: 50,
      keepRatio: true,
      anchorSize: 10,
      anchorFill: '#FFFFFF',
      anchorStroke: FRAME_COLOUR,
      borderStroke: FRAME_COLOUR,
      boundBoxFunc: (oldBox, newBox) =>
        Math.abs(newBox.width) < FRAME_MIN_SIZE || Math.abs(newBox.height) < FRAME_MIN_SIZE ? oldBox : newBox,
    });
    this.layer.add(this.frame);
    this.stage.add(this.imageLayer, this.layer);
    this.imageLayer.draw();

    this.stage.on('mousedown touchstart', (e) => this.press(e.target));
    this.stage.on('mousemove touchmove', () => this.move());
    this.stage.on('mouseup touchend', () => this.release());
    this.stage.on('click tap', (e) => this.click(e.target));
    window.addEventListener('mouseup', this.releaseOutside);
  }

  /** Brings the annotation layer in line with the records and the selection. */
  render(shapes: readonly ShapeRecord[], selectedId: string | null): void {
    const alive = new Set<string>();
    for (const shape of shapes) {
      alive.add(shape.id);
      let node = this.nodes.get(shape.id);
      if (node && node.getAttr('kind') !== shape.type) {
        node.destroy();
        node = undefined;
      }
      if (node) DRAWINGS[shape.type].sync(node, shape);
      else node = this.createNode(shape);
      node.moveToTop();
    }
    for (const [id, node] of this.nodes) {
      if (!alive.has(id)) {
        node.destroy();
        this.nodes.delete(id);
      }
    }
    const selected = selectedId ? this.nodes.get(selectedId) : undefined;
    this.frame.nodes(selected ? [selected] : []);
    this.frame.moveToTop();
    if (this.draft) this.draft.moveToTop();
    this.layer.batchDraw();
  }

  node(id: string): Konva.Node | undefined {
    return this.nodes.get(id);
  }

  /** Where a node lies on the page, for the text editor laid over it. */
  nodeBox(id: string): { left: number; top: number; width: number; height: number } | null {
    const node = this.nodes.get(id);
    if (!node) return null;
    const holder = this.stage.container().getBoundingClientRect();
    const at = node.getAbsolutePosition();
    return { left: holder.left + window.scrollX + at.x, top: holder.top + window.scrollY + at.y, width: node.width(), height: node.height() };
  }

  /**
   * The annotations alone at the capture's resolution, in the smallest box of whole capture
   * pixels that holds them; null when nothing is drawn. The frame is left out.
   */
  renderOverlay(): Overlay | null {
    return this.withoutFrame(() => {
      const box = this.layer.getClientRect();
      if (!(box.width > 0 && box.height > 0)) return null;
      const ratio = this.imageSize.width / this.display.width;
      const clampX = (v: number) => Math.min(this.imageSize.width, Math.max(0, v));
      const clampY = (v: number) => Math.min(this.imageSize.height, Math.max(0, v));
      // One pixel more on each side keeps the smoothed edges of strokes.
      const x0 = clampX(Math.floor(box.x * ratio) - 1);
      const y0 = clampY(Math.floor(box.y * ratio) - 1);
      const x1 = clampX(Math.ceil((box.x + box.width) * ratio) + 1);
      const y1 = clampY(Math.ceil((box.y + box.height) * ratio) + 1);
      const width = x1 - x0;
      const height = y1 - y0;
      if (width <= 0 || height <= 0) return null;
      // A canvas the CPU reads back cheaply: a drawing surface meant for the screen would
      // have to be copied out of it first.
      const scene = new SceneCanvas({ width: width / ratio, height: height / ratio, pixelRatio: ratio, willReadFrequently: true });
      const context = scene.getContext();
      context.save();
      context.translate(-x0 / ratio, -y0 / ratio);
      this.layer.drawScene(scene);
      context.restore();
      // Only the tiles near something drawn are read back; the rest of the box stays transparent.
      const mask = new SceneCanvas({ width: Math.ceil(width / ratio), height: Math.ceil(height / ratio), pixelRatio: 1, willReadFrequently: true });
      const maskContext = mask.getContext();
      maskContext.save();
      maskContext.translate(-x0 / ratio, -y0 / ratio);
      this.layer.drawScene(mask);
      maskContext.restore();
      const maskWidth = mask._canvas.width;
      const maskHeight = mask._canvas.height;
      const maskPixels = maskContext._context.getImageData(0, 0, maskWidth, maskHeight).data;
      mask.setSize(0, 0);
      const pixels = new Uint32Array(width * height);
      for (const span of tilesToRead({ rgba: maskPixels, width: maskWidth, height: maskHeight }, ratio, width, height, OVERLAY_TILE)) {
        const read = new Uint32Array(context._context.getImageData(span.x, span.y, span.width, span.height).data.buffer);
        for (let row = 0; row < span.height; row++) {
          pixels.set(read.subarray(row * span.width, (row + 1) * span.width), (span.y + row) * width + span.x);
        }
      }
      scene.setSize(0, 0);
      return { data: toBase64(encodeRuns(pixels)), x: x0, y: y0, width, height };
    });
  }

  /** A small picture of the whole scene, at most `side` pixels each way, as PNG bytes in Base64. */
  renderIcon(side = 64): string {
    return this.withoutFrame(() => {
      const scale = Math.min(side / this.display.width, side / this.display.height, 1);
      const full = this.stage.toCanvas({ pixelRatio: 1 });
      const icon = document.createElement('canvas');
      icon.width = Math.round(this.display.width * scale);
      icon.height = Math.round(this.display.height * scale);
      const context = icon.getContext('2d');
      if (!context) return this.stage.toDataURL({ pixelRatio: 0.1 }).slice(PNG_PREFIX.length);
      context.drawImage(full, 0, 0, icon.width, icon.height);
      return icon.toDataURL('image/png').slice(PNG_PREFIX.length);
    });
  }

  destroy(): void {
    window.removeEventListener('mouseup', this.releaseOutside);
    this.stage.destroy();
    this.nodes.clear();
  }

  private withoutFrame<T>(render: () => T): T {
    const shown = this.frame.visible();
    this.frame.visible(false);
    try {
      return render();
    } finally {
      this.frame.visible(shown);
    }
  }

  private createNode(shape: ShapeRecord): Konva.Node {
    const node: Konva.Shape | Konva.Group = DRAWINGS[shape.type].create(shape);
    node.setAttrs({ id: shape.id, name: ANNOTATION, draggable: true, kind: shape.type });
    // A press with a drawing tool draws, even over an annotation.
    node.on('dragstart', () => {
      if (this.gesture) node.stopDrag();
    });
    node.on('dragend', () => this.hooks.commit(shape.id, { x: node.x(), y: node.y() }));
    node.on('transformend', () =>
      this.hooks.commit(shape.id, {
        x: node.x(),
        y: node.y(),
        rotation: node.rotation(),
        scaleX: node.scaleX(),
        scaleY: node.scaleY(),
      }),
    );
    if (shape.type === 'text') node.on('dblclick dbltap', () => this.hooks.editText(shape.id));
    this.layer.add(node);
    this.nodes.set(shape.id, node);
    return node;
  }

  /** The id of the annotation a node belongs to (a counter's circle belongs to its group). */
  private annotationId(target: Konva.Node): string | null {
    for (let node: Konva.Node | null = target; node && node !== this.layer; node = node.getParent()) {
      if (node.hasName(ANNOTATION)) return node.id();
      if (node === this.frame) return null;
    }
    return null;
  }

  private pointer(): { x: number; y: number } | null {
    return this.stage.getPointerPosition();
  }

  private press(target: Konva.Node): void {
    const tool = this.hooks.tool();
    const at = this.pointer();
    if (tool === 'select' || !at || this.gesture) return;
    if (tool === 'text') {
      const id = this.annotationId(target);
      if (id && this.nodes.get(id)?.getAttr('kind') === 'text') {
        this.hooks.select(id, false);
        this.hooks.editText(id);
        return;
      }
    }
    const gesture = new DrawGesture(KINDS[tool]);
    const pressed = gesture.press(at, this.hooks.style(), { nextCounter: () => this.hooks.nextCounter() });
    if (pressed.kind === 'placed') {
      const id = this.hooks.add(pressed.shape);
      if (pressed.shape.type === 'text') {
        this.hooks.select(id, false);
        this.hooks.editText(id);
      }
      return;
    }
    this.gesture = gesture;
    this.draftType = tool;
    // While a shape is drawn nothing on the layer needs to be found under the pointer, and
    // keeping the layer's hit map up to date on every move would cost more than drawing it.
    this.layer.listening(false);
    const draft: Konva.Shape | Konva.Group = DRAWINGS[tool].create(pressed.draft);
    draft.listening(false);
    this.layer.add(draft);
    this.draft = draft;
    this.layer.batchDraw();
  }

  private move(): void {
    const at = this.pointer();
    if (!this.gesture || !this.draft || !this.draftType || !at) return;
    const draft = this.gesture.move(at);
    if (!draft) return;
    DRAWINGS[this.draftType].sync(this.draft, draft);
    this.layer.batchDraw();
  }

  private release(): void {
    if (!this.gesture) return;
    const finished = this.gesture.release();
    this.gesture = null;
    this.layer.listening(true);
    this.draft?.destroy();
    this.draft = null;
    this.draftType = null;
    if (finished) this.hooks.add(finished);
    this.layer.batchDraw();
  }

  private click(target: Konva.Node): void {
    if (this.gesture) return;
    const id = this.annotationId(target);
    if (id) this.hooks.select(id, true);
    else if (target === this.stage && this.hooks.tool() === 'select') this.hooks.select(null, false);
  }
}
