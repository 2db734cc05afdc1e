// The editor window's state: the loaded capture, the annotation records, the selection, the
// toolbar's values and the undo history. No canvas lives here; the view draws what this holds.
//
// History is a list of full snapshots of the records. A step is saved for every change a user
// makes to the records - a new shape, a deletion, and also a move, resize or rotation, new
// words, and a text's colour, size or font - so restoring a snapshot never brings back an
// older state of a shape the user did not undo. Consecutive changes of the same property of
// the same shape (a slider being dragged) merge into one step.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import {
  FONT_SIZE_RANGE,

  STROKE_WIDTH_RANGE,
  cloneShapes,
  newShapeId,
  type DrawStyle,
  type NewShape,
  type ShapeChanges,
  type ShapeRecord,
  type ToolType,
} from './shapes';
import { isToolType } from './tools';

export interface Size {
  width: number;
  height: number;
}

/** The editor keys of the user's settings record; anything may be missing or malformed. */
export interface EditorSettings {
  default_tool?: unknown;
  default_color?: unknown;
  default_line_width?: unknown;
}

const START = {
  currentTool: 'select' as ToolType,
  strokeColor: '#FF0000',
  fillColor: 'transparent',
  strokeWidth: 3,
  fontSize: 24,
  fontFamily: 'Arial',
};

const COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

function clamp(value: number, range: { min: number; max: number }): number {
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

function sameValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => v === b[i]);
  return a === b;
}

export const useEditorStore = defineStore('editor', () => {
  const imagePath = ref('');
  /** The local-file URL the canvas loads the capture from. */
  const imageUrl = ref('');
  const imageSize = ref<Size>({ width: 0, height: 0 });
  const displaySize = ref<Size>({ width: 0, height: 0 });
  const shapes = ref<ShapeRecord[]>([]);
  const selectedShapeId = ref<string | null>(null);
  const currentTool = ref<ToolType>(START.currentTool);
  const strokeColor = ref(START.strokeColor);
  const fillColor = ref(START.fillColor);
  const strokeWidth = ref(START.strokeWidth);
  const fontSize = ref(START.fontSize);
  const fontFamily = ref(START.fontFamily);
  const counterValue = ref(1);
  const history = ref<ShapeRecord[][]>([]);
  const historyIndex = ref(-1);
  // The property and shape of the newest step when it may absorb the next change.
  let mergeKey: string | null = null;

  const selectedShape = computed(() => shapes.value.find((s) => s.id === selectedShapeId.value) ?? null);
  const canUndo = computed(() => historyIndex.value > 0);
  const canRedo = computed(() => historyIndex.value < history.value.length - 1);
  const drawStyle = computed<DrawStyle>(() => ({
    stroke: strokeColor.value,
    strokeWidth: strokeWidth.value,
    fill: fillColor.value,
    fontSize: fontSize.value,
    fontFamily: fontFamily.value,
  }));

  function saveHistory(): void {
    history.value = history.value.slice(0, historyIndex.value + 1);
    history.value.push(cloneShapes(shapes.value));
    historyIndex.value = history.value.length - 1;
    mergeKey = null;
  }

  function setImage(path: string, url: string, image: Size = { width: 0, height: 0 }, display: Size = image): void {
    imagePath.value = path;
    imageUrl.value = url;
    imageSize.value = { ...image };
    displaySize.value = { ...display };
    shapes.value = [];
    selectedShapeId.value = null;
    history.value = [[]];
    historyIndex.value = 0;
    mergeKey = null;
  }

  function setTool(type: ToolType): void {
    currentTool.value = type;
    if (type !== 'select') selectedShapeId.value = null;
  }

  function addShape(shape: NewShape): string {
    const id = newShapeId();
    shapes.value.push({ ...shape, id, ...(shape.points ? { points: [...shape.points] } : {}) });
    saveHistory();
    return id;
  }

  function updateShape(id: string, changes: ShapeChanges): void {
    const shape = shapes.value.find((s) => s.id === id);
    if (shape) Object.assign(shape, changes);
  }

  /**
   * Writes a user's change back into the record as one history step. Nothing happens when the
   * record already holds those values; with `merge`, a change that follows one of the same
   * merge key replaces that step instead of adding another.
   */
  function commitShape(id: string, changes: ShapeChanges, merge?: string): boolean {
    const shape = shapes.value.find((s) => s.id === id);
    if (!shape) return false;
    const changed = Object.entries(changes).some(([key, value]) => !sameValue(shape[key as keyof ShapeRecord], value));
    if (!changed) return false;
    Object.assign(shape, changes, changes.points ? { points: [...changes.points] } : {});
    const key = merge === undefined ? null : `${id}\u0000${merge}`;
    if (key !== null && key === mergeKey && historyIndex.value === history.value.length - 1 && historyIndex.value > 0) {
      history.value[historyIndex.value] = cloneShapes(shapes.value);
    } else {
      saveHistory();
      mergeKey = key;
    }
    return true;
  }

  function deleteShape(id: string): void {
    const at = shapes.value.findIndex((s) => s.id === id);
    if (at < 0) return;
    shapes.value.splice(at, 1);
    if (selectedShapeId.value === id) selectedShapeId.value = null;
    saveHistory();
  }

  /** Selecting a text brings its colour, size and font into the toolbar. */
  function selectShape(id: string | null): void {
    selectedShapeId.value = id;
    const shape = selectedShape.value;
    if (shape?.type !== 'text') return;
    if (shape.stroke) strokeColor.value = shape.stroke;
    if (shape.fontSize !== undefined) fontSize.value = shape.fontSize;
    if (shape.fontFamily) fontFamily.value = shape.fontFamily;
  }

  function deleteSelected(): void {
    if (selectedShapeId.value !== null) deleteShape(selectedShapeId.value);
  }

  function restore(index: number): void {
    historyIndex.value = index;
    shapes.value = cloneShapes(history.value[index]);
    selectedShapeId.value = null;
    mergeKey = null;
  }

  function undo(): void {
    if (canUndo.value) restore(historyIndex.value - 1);
  }

  function redo(): void {
    if (canRedo.value) restore(historyIndex.value + 1);
  }

  /** Numbers only grow: an undone or deleted marker does not give its number back. */
  function getNextCounterValue(): number {
    return counterValue.value++;
  }

  function resetCounterValue(): void {
    counterValue.value = 1;
  }

  function clearEditor(): void {
    imagePath.value = '';
    imageUrl.value = '';
    imageSize.value = { width: 0, height: 0 };
    displaySize.value = { width: 0, height: 0 };
    shapes.value = [];
    selectedShapeId.value = null;
    currentTool.value = 'select';
    history.value = [];
    historyIndex.value = -1;
    counterValue.value = 1;
    mergeKey = null;
  }

  // The toolbar's values apply to shapes drawn afterwards, and to the selected text.
  function styleSelectedText(changes: ShapeChanges, property: string): void {
    const shape = selectedShape.value;
    if (shape?.type === 'text') commitShape(shape.id, changes, property);
  }

  function setStrokeColor(colour: string): void {
    strokeColor.value = colour;
    styleSelectedText({ stroke: colour }, 'stroke');
  }

  function setStrokeWidth(width: number): void {
    strokeWidth.value = clamp(width, STROKE_WIDTH_RANGE);
  }

  function setFontSize(size: number): void {
    fontSize.value = clamp(size, FONT_SIZE_RANGE);
    styleSelectedText({ fontSize: fontSize.value }, 'fontSize');
  }

  function setFontFamily(family: string): void {
    fontFamily.value = family;
    styleSelectedText({ fontFamily: family }, 'fontFamily');
  }

  /** Takes the editor defaults the settings hold; a missing or malformed value is skipped. */
  function applySettings(settings: EditorSettings): void {
    if (isToolType(settings.default_tool)) setTool(settings.default_tool);
    if (typeof settings.default_color === 'string' && COLOUR.test(settings.default_color)) {
      strokeColor.value = settings.default_color;
    }
    const width = settings.default_line_width;
    if (typeof width === 'number' && Number.isFinite(width)) strokeWidth.value = clamp(width, STROKE_WIDTH_RANGE);
  }

  return {
    imagePath,
    imageUrl,
    imageSize,
    displaySize,
    shapes,
    selectedShapeId,
    currentTool,
    strokeColor,
    fillColor,
    strokeWidth,
    fontSize,
    fontFamily,
    counterValue,
    history,
    historyIndex,
    selectedShape,
    canUndo,
    canRedo,
    drawStyle,
    setImage,
    setTool,
    addShape,
    updateShape,
    commitShape,
    deleteShape,
    selectShape,
    deleteSelected,
    undo,
    redo,
    saveHistory,
    getNextCounterValue,
    resetCounterValue,
    clearEditor,
    setStrokeColor,
    setStrokeWidth,
    setFontSize,
    setFontFamily,
    applySettings,
  };
});

