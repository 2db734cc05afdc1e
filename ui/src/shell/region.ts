// The arithmetic of the full-screen region selector: the desktop's bounding box, the dragged
// selection, what may be confirmed, and the region handed to the crop in physical pixels.

import type { Box } from './windows';

export interface Point {
  x: number;
  y: number;
}

import type { MonitorArea } from '../platform';

export type { MonitorArea } from '../platform';

/** Selections this size or smaller in either direction are taken for a slip of the hand. */
export const MIN_SELECTION = 10;
/** Above these sizes the "{w} x {h}" label fits over the box. */
export const LABEL_MIN_WIDTH = 50;
export const LABEL_MIN_HEIGHT = 30;
export const BUTTON_SIZE = 40;
export const BUTTON_GAP = 10;
export const BUTTONS_BELOW = 10;

/**
 * The box around every monitor. It always holds the point 0, 0: the primary monitor's corner,
 * where the window's coordinates start, so a monitor left of or above the primary one widens
 * the box into negative coordinates and an empty list gives an empty box at 0, 0.
 */
export function boundingBox(monitors: readonly MonitorArea[]): Box {
  let left = 0;
  let top = 0;
  let right = 0;
  let bottom = 0;
  for (const m of monitors) {
    left = Math.min(left, m.x);
    top = Math.min(top, m.y);
    right = Math.max(right, m.x + m.width);
    bottom = Math.max(bottom, m.y + m.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/** The box between two corners, whichever corner the drag started from. */
export function normalise(a: Point, b: Point): Box {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

export function canConfirm(box: Box | null): box is Box {
  return box !== null && box.width > MIN_SELECTION && box.height > MIN_SELECTION;
}

export function showsSizeLabel(box: Box): boolean {
  return box.width > LABEL_MIN_WIDTH && box.height > LABEL_MIN_HEIGHT;
}

export function sizeLabel(box: Box): string {
  return `${Math.round(box.width)} x ${Math.round(box.height)}`;
}

/** Top-left corners of the confirm and cancel buttons, side by side and centred under the box. */
export function buttonPositions(box: Box): { confirm: Point; cancel: Point } {
  const rowWidth = 2 * BUTTON_SIZE + BUTTON_GAP;
  const left = box.x + box.width / 2 - rowWidth / 2;
  const top = box.y + box.height + BUTTONS_BELOW;
  return { confirm: { x: left, y: top }, cancel: { x: left + BUTTON_SIZE + BUTTON_GAP, y: top } };
}

/**
 * The selection in the capture's own pixels: the page works in logical pixels, the capture has
 * the screen's physical ones. A missing or nonsensical ratio counts as 1.
 */
export function toCaptureRegion(box: Box, devicePixelRatio: number | undefined): Box {
  const ratio = devicePixelRatio && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return {
    x: Math.round(box.x * ratio),
    y: Math.round(box.y * ratio),
    width: Math.round(box.width * ratio),
    height: Math.round(box.height * ratio),
  };
}

/**
 * The drag that makes a selection: press starts it at the pointer (dropping any earlier one),
 * moving with the button down moves the opposite corner, release ends the drag.
 */
export class Selection {
  start: Point | null = null;
  end: Point | null = null;
  dragging = false;
  /** Set by the first move of a drag: a press alone selects nothing. */
  present = false;

  press(at: Point): void {
    this.start = { ...at };
    this.end = { ...at };
    this.dragging = true;
    this.present = false;
  }

  move(to: Point): void {
    if (!this.dragging) return;
    this.end = { ...to };
    this.present = true;
  }

  release(at: Point): void {
    if (!this.dragging) return;
    this.dragging = false;
    if (this.present) this.end = { ...at };
  }

  /** The selected box, or null while nothing is selected. */
  get box(): Box | null {
    return this.present && this.start && this.end ? normalise(this.start, this.end) : null;
  }
}
