// The editor's Konva scene: the capture on a layer of its own, drawn once, and the annotations
// with the transform frame on a layer above it. The scene follows the store's records (see
// `render`); gestures and edits go back to the store through the hooks, never straight into
// nodes that the next render would overwrite.

import Konva from 'konva';
import { SceneCanvas } from 'konva/lib/Canvas';
import { CanvasController, type CanvasHooks } from './controller';
import { KINDS } from './kinds';
import { blurBox, type PixelBox } from './kinds/blur/mosaic';
import type { SceneSource } from './kinds/kind';
import { pointerSamples } from './pointerSamples';
import { encodeRuns } from './runs';
import { bytesToBase64 } from '../platform';
import { tilesToRead } from './tiles';
import type { NewShape, ShapeRecord, ShapeType } from './shapes';
import type { Size } from './store';

export type { CanvasHooks } from './controller';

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
  private readonly controller: CanvasController;
  private readonly scene: SceneSource;
  private draft: Konva.Node | null = null;
  private draftType: ShapeType | null = null;
  private readonly releaseOutside = () => this.controller.pointerUp();

  constructor(
    container: HTMLDivElement,
    image: CanvasImageSource,
    readonly display: Size,
    readonly imageSize: Size,
    private readonly hooks: CanvasHooks,
  ) {
    this.scene = { capture: image, captureWidth: imageSize.width, captureHeight: imageSize.height, ratio: imageSize.width / display.width };
    this.controller = new CanvasController(hooks, {
      showDraft: (draft) => this.showDraft(draft),
      kindOf: (id) => this.nodes.get(id)?.getAttr('kind'),
    });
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

    this.stage.on('mousedown touchstart', (e) => this.controller.pointerDown(this.stage.getPointerPosition(), this.annotationId(e.target)));
    // Pointer events cover mouse, touch and pen; each move hands over every point it passed.
    this.stage.on('pointermove', (e) => this.pointerMoved(e.evt));
    this.stage.on('mouseup touchend', () => this.controller.pointerUp());
    this.stage.on('click tap', (e) => this.controller.click(this.annotationId(e.target), e.target === this.stage));
    window.addEventListener('mouseup', this.releaseOutside);
  }

  private pointerMoved(move: Event): void {
    for (const sample of pointerSamples(move)) {
      this.stage.setPointersPositions(sample);
      this.controller.pointerMove(this.stage.getPointerPosition());
    }
    // The stage's pointer is the move's own again, for whatever reads it next.
    this.stage.setPointersPositions(move);
  }

  /** Brings the annotation layer in line with the records and the selection. */
  render(shapes: readonly ShapeRecord[], selectedId: string | null): void {
    const alive = new Set<string>();
    // Kinds that lie underneath (the blur) come first, whatever their order in the records.
    const ordered = [...shapes.filter((s) => KINDS[s.type].underneath), ...shapes.filter((s) => !KINDS[s.type].underneath)];
    for (const shape of ordered) {
      alive.add(shape.id);
      let node = this.nodes.get(shape.id);
      if (node && node.getAttr('kind') !== shape.type) {
        node.destroy();
        node = undefined;
      }
      if (node) KINDS[shape.type].drawing.sync(node, shape, this.scene);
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
    this.frame.rotateEnabled(selected ? KINDS[selected.getAttr('kind') as ShapeType].rotatable : true);
    this.frame.nodes(selected ? [selected] : []);
    this.frame.moveToTop();
    if (this.draft && this.draftType) {
      if (KINDS[this.draftType].underneath) this.draft.moveToBottom();
      else this.draft.moveToTop();
    }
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
    return this.withoutFrame(() => this.withoutUnderneath(() => {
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
      return { data: bytesToBase64(encodeRuns(pixels)), x: x0, y: y0, width, height };
    }));
  }

  /** The capture pixels of every blur, for the core to mosaic before it lays the overlay over. */
  blurBoxes(): PixelBox[] {
    const boxes: PixelBox[] = [];
    for (const node of this.nodes.values()) {
      if (!KINDS[node.getAttr('kind') as ShapeType].underneath) continue;
      const box = blurBox(
        { type: 'blur', x: node.x(), y: node.y(), stroke: '', strokeWidth: 0, fill: '', width: node.width(), height: node.height(), scaleX: node.scaleX(), scaleY: node.scaleY() },
        this.scene.ratio,
        this.imageSize.width,
        this.imageSize.height,
      );
      if (box) boxes.push(box);
    }
    return boxes;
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

  /** The core draws what lies underneath (the blur's mosaic) from the capture itself. */
  private withoutUnderneath<T>(render: () => T): T {
    const hidden = [...this.nodes.values()].filter((node) => node.visible() && KINDS[node.getAttr('kind') as ShapeType].underneath);
    for (const node of hidden) node.visible(false);
    try {
      return render();
    } finally {
      for (const node of hidden) node.visible(true);
    }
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
    const node: Konva.Shape | Konva.Group = KINDS[shape.type].drawing.create(shape, this.scene);
    node.setAttrs({ id: shape.id, name: ANNOTATION, draggable: true, kind: shape.type });
    // A press with a drawing tool draws, even over an annotation.
    node.on('dragstart', () => {
      if (this.controller.drawing) node.stopDrag();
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
    if (KINDS[shape.type].editable) node.on('dblclick dbltap', () => this.hooks.editText(shape.id, false));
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

  /** Draws the shape being drawn; the layer is out of hit testing meanwhile. */
  private showDraft(draft: NewShape | null): void {
    if (!draft) {
      this.layer.listening(true);
      this.draft?.destroy();
      this.draft = null;
      this.draftType = null;
    } else if (!this.draft || this.draftType !== draft.type) {
      this.draft?.destroy();
      // While a shape is drawn nothing on the layer needs to be found under the pointer, and
      // keeping the layer's hit map up to date on every move would cost more than drawing it.
      this.layer.listening(false);
      const node: Konva.Shape | Konva.Group = KINDS[draft.type].drawing.create(draft, this.scene);
      node.listening(false);
      this.layer.add(node);
      if (KINDS[draft.type].underneath) node.moveToBottom();
      this.draft = node;
      this.draftType = draft.type;
    } else {
      KINDS[draft.type].drawing.sync(this.draft, draft, this.scene);
    }
    this.layer.batchDraw();
  }
}
