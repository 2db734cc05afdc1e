// The editor's actions with their keys, in one table: the tools (one letter each), undo, redo,
// delete, save, copy and upload. Key presses are dispatched from it and the tooltips show its
// keys, so a key changes in one place. Keys are written as stored accelerators ("CommandOrControl
// +Z") and matched by the physical key, whatever the keyboard layout.

import { t } from '../i18n';
import { acceleratorFromKey } from '../settings/accelerator';
import { keyLabel, type KeyPlatform } from '../shell/keyLabel';
import type { ToolType } from './shapes';
import { TOOLS } from './tools';

export type ActionId = `tool:${ToolType}` | 'undo' | 'redo' | 'delete' | 'save' | 'copy' | 'upload';

export interface EditorAction {
  id: ActionId;
  label: string;
  /** The first is the one a tooltip shows. */
  keys: readonly string[];
  /** Only with a shape selected. */
  needsSelection?: boolean;
}

type CommandId = Exclude<ActionId, `tool:${ToolType}`>;

// Labels are read when shown, so a tooltip follows the page's language.
function command(id: CommandId, keys: readonly string[], needsSelection = false): EditorAction {
  return {
    id,
    get label() {
      return t(`editor.actions.${id}`);
    },
    keys,
    ...(needsSelection ? { needsSelection } : {}),
  };
}

export const EDITOR_ACTIONS: readonly EditorAction[] = [
  ...TOOLS.map(
    (tool): EditorAction => ({
      id: `tool:${tool.type}`,
      get label() {
        return tool.label;
      },
      keys: [tool.key],
    }),
  ),
  command('undo', ['CommandOrControl+Z']),
  command('redo', ['CommandOrControl+Shift+Z']),
  command('delete', ['Delete', 'Backspace'], true),
  command('save', ['CommandOrControl+S']),
  command('copy', ['CommandOrControl+C']),
  command('upload', ['CommandOrControl+U']),
];

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/**
 * The action of a key press on the page. Nothing while the focus is in a field that takes
 * typing (the text editor's Backspace edits words and must not delete the shape).
 */
export function actionForKey(press: KeyPress, state: { typing: boolean; hasSelection: boolean }): EditorAction | null {
  if (state.typing) return null;
  const pressed = acceleratorFromKey({
    key: press.key,
    code: press.code,
    ctrlKey: !!press.ctrlKey,
    metaKey: !!press.metaKey,
    altKey: !!press.altKey,
    shiftKey: !!press.shiftKey,
  }).toUpperCase();
  const action = EDITOR_ACTIONS.find((a) => a.keys.some((k) => k.toUpperCase() === pressed));
  if (!action || (action.needsSelection && !state.hasSelection)) return null;
  return action;
}

export function editorAction(id: ActionId): EditorAction {
  const action = EDITOR_ACTIONS.find((a) => a.id === id);
  if (!action) throw new Error(`no editor action ${id}`);
  return action;
}

/** "Undo (Ctrl+Z)": the label and the first key in the platform's words. */
export function actionTitle(id: ActionId, platform?: KeyPlatform): string {
  const action = editorAction(id);
  return `${action.label} (${keyLabel(action.keys[0], platform)})`;
}

/** What the actions act on: the store and the outputs, as the editor view wires them. */
export interface ActionTarget {
  setTool(type: ToolType): void;
  undo(): void;
  redo(): void;
  deleteSelected(): void;
  save(): void;
  copy(): void;
  upload(): void;
}

export function runAction(action: EditorAction, target: ActionTarget): void {
  if (action.id.startsWith('tool:')) {
    target.setTool(action.id.slice('tool:'.length) as ToolType);
    return;
  }
  const run: Record<Exclude<ActionId, `tool:${string}`>, () => void> = {
    undo: () => target.undo(),
    redo: () => target.redo(),
    delete: () => target.deleteSelected(),
    save: () => target.save(),
    copy: () => target.copy(),
    upload: () => target.upload(),
  };
  run[action.id as keyof typeof run]();
}
