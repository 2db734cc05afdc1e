// The drawing gesture of one tool as a small state machine: idle -> pointing (pressed, not
// moved yet) -> dragging -> idle. It only makes records; the view draws the draft and hands
// the finished record to the store. A press and release without a move makes nothing.

import type { Kind, PlaceContext } from './kinds/kind';
import type { DrawStyle, NewShape, Point } from './shapes';

export type GesturePhase = 'idle' | 'pointing' | 'dragging';

export type PressResult =
  /** A drag began: draw this draft until the release. */
  | { kind: 'draft'; draft: NewShape }
  /** The shape is finished at the press (text, counter). */
  | { kind: 'placed'; shape: NewShape };

export class DrawGesture {
  phase: GesturePhase = 'idle';
  draft: NewShape | null = null;
  private start: Point = { x: 0, y: 0 };

  constructor(private readonly model: Kind<any>) {}

  press(at: Point, style: DrawStyle, context: PlaceContext): PressResult {
    const shape = this.model.begin(at, style, context);
    if (this.model.gesture === 'place' || !this.model.drag) {
      this.reset();
      return { kind: 'placed', shape };
    }
    this.phase = 'pointing';
    this.start = { ...at };
    this.draft = shape;
    return { kind: 'draft', draft: shape };
  }

  /** The draft after the move, or null when no drag is under way. */
  move(at: Point): NewShape | null {
    if (this.phase === 'idle' || !this.draft || !this.model.drag) return null;
    if (this.phase === 'pointing' && at.x === this.start.x && at.y === this.start.y) return this.draft;
    this.phase = 'dragging';
    this.draft = this.model.drag(this.draft, this.start, at);
    return this.draft;
  }

  /** The finished record, or null when it would draw nothing (the pointer never got anywhere). */
  release(): NewShape | null {
    const finished = this.phase === 'dragging' ? this.draft : null;
    this.reset();
    if (!finished || this.model.isEmpty?.(finished)) return null;
    return finished;
  }

  cancel(): void {
    this.reset();
  }

  private reset(): void {
    this.phase = 'idle';
    this.draft = null;
  }
}
