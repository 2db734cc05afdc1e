// What pointer input does on the editor's canvas, apart from Konva: a press with a drawing tool
// starts that kind's gesture (or puts a text or counter down), moves grow the draft, the
// release hands the finished record to the store, and a click selects. The Konva scene turns
// its events into these calls and draws what the controller shows; tests drive the same calls.

import { DrawGesture } from './gesture';
import { KINDS } from './kinds';
import type { DrawStyle, NewShape, Point, ShapeChanges, ShapeType, ToolType } from './shapes';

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
  /** Opens the words' editor; `fresh` for a text made by this very press. */
  editText(id: string, fresh: boolean): void;
}

/** What the controller needs from the scene. */
export interface DraftView {
  /** Draws the shape being drawn, or takes it away (null). */
  showDraft(draft: NewShape | null): void;
  /** The kind of the annotation with that id, if it is on the canvas. */
  kindOf(id: string): ShapeType | undefined;
}

/** The store's side of the hooks, as the editor view wires them. */
export interface EditorStoreLike {
  currentTool: ToolType;
  drawStyle: DrawStyle;
  getNextCounterValue(): number;
  addShape(shape: NewShape): string;
  setTool(type: ToolType): void;
  selectShape(id: string | null): void;
  commitShape(id: string, changes: ShapeChanges): unknown;
}

export function storeHooks(store: EditorStoreLike, editText: (id: string, fresh: boolean) => void): CanvasHooks {
  return {
    tool: () => store.currentTool,
    style: () => store.drawStyle,
    nextCounter: () => store.getNextCounterValue(),
    add: (shape) => store.addShape(shape),
    select: (id, switchTool) => {
      if (id && switchTool) store.setTool('select');
      store.selectShape(id);
    },
    commit: (id, changes) => void store.commitShape(id, changes),
    editText,
  };
}

export class CanvasController {
  private gesture: DrawGesture | null = null;

  constructor(
    private readonly hooks: CanvasHooks,
    private readonly view: DraftView,
  ) {}

  /** A drag is under way. */
  get drawing(): boolean {
    return this.gesture !== null;
  }

  /** A press at `at` (null when the pointer is off the stage) on the annotation `targetId`, if any. */
  pointerDown(at: Point | null, targetId: string | null): void {
    const tool = this.hooks.tool();
    if (tool === 'select' || !at || this.gesture) return;
    const kind = KINDS[tool];
    if (kind.editable && targetId !== null && this.view.kindOf(targetId) === tool) {
      this.hooks.select(targetId, false);
      this.hooks.editText(targetId, false);
      return;
    }
    const gesture = new DrawGesture(kind);
    const pressed = gesture.press(at, this.hooks.style(), { nextCounter: () => this.hooks.nextCounter() });
    if (pressed.kind === 'placed') {
      const id = this.hooks.add(pressed.shape);
      if (kind.editable) {
        this.hooks.select(id, false);
        this.hooks.editText(id, true);
      }
      return;
    }
    this.gesture = gesture;
    this.view.showDraft(pressed.draft);
  }

  pointerMove(at: Point | null): void {
    if (!this.gesture || !at) return;
    const draft = this.gesture.move(at);
    if (draft) this.view.showDraft(draft);
  }

  /** The release, on the stage or anywhere else on the page. */
  pointerUp(): void {
    if (!this.gesture) return;
    const finished = this.gesture.release();
    this.gesture = null;
    this.view.showDraft(null);
    if (finished) this.hooks.add(finished);
  }

  /** A click on an annotation selects it, whatever the tool; one on the empty stage clears. */
  click(targetId: string | null, onEmptyStage: boolean): void {
    if (this.gesture) return;
    if (targetId !== null) this.hooks.select(targetId, true);
    else if (onEmptyStage && this.hooks.tool() === 'select') this.hooks.select(null, false);
  }
}
