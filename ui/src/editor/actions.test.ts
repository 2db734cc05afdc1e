import { describe, expect, it } from 'vitest';
import { EDITOR_ACTIONS, actionForKey, actionTitle, runAction, type ActionTarget, type KeyPress } from './actions';
import { KIND_LIST } from './kinds';
import { TOOLS } from './tools';
import { TOOL_CHOICES } from '../settings/options';

describe('the registry of kinds', () => {
  it.each(KIND_LIST.map((kind) => [kind.type, kind] as const))('%s is a tool, a settings choice and a keyed action', (type, kind) => {
    expect(TOOLS.filter((t) => t.type === type)).toEqual([{ type, label: kind.label, icon: kind.icon, key: kind.key }]);
    expect(TOOL_CHOICES.filter((c) => c.value === type)).toEqual([{ value: type, label: kind.label }]);
    expect(EDITOR_ACTIONS.filter((a) => a.id === `tool:${type}`)).toEqual([{ id: `tool:${type}`, label: kind.label, keys: [kind.key] }]);
  });

  it('keeps the toolbar order: select, then the kinds as registered', () => {
    expect(TOOLS.map((t) => t.type)).toEqual(['select', 'arrow', 'rectangle', 'ellipse', 'text', 'pen', 'blur', 'blackout', 'counter']);
  });

  it('gives every action keys no other action has, tools one Latin letter each', () => {
    const keys = EDITOR_ACTIONS.flatMap((a) => a.keys.map((k) => k.toUpperCase()));
    expect(new Set(keys).size).toBe(keys.length);
    for (const tool of TOOLS) expect(tool.key).toMatch(/^[A-Z]$/);
  });
});

describe('keys', () => {
  const rows: Array<{ name: string; press: KeyPress; typing?: boolean; hasSelection?: boolean; expected: string | null }> = [
    { name: 'delete_selected', press: { key: 'Delete', code: 'Delete' }, hasSelection: true, expected: 'delete' },
    { name: 'backspace_selected', press: { key: 'Backspace', code: 'Backspace' }, hasSelection: true, expected: 'delete' },
    { name: 'delete_nothing_selected', press: { key: 'Delete', code: 'Delete' }, expected: null },
    { name: 'backspace_in_text_editor', press: { key: 'Backspace' }, hasSelection: true, typing: true, expected: null },
    { name: 'ctrl_z', press: { key: 'z', code: 'KeyZ', ctrlKey: true }, expected: 'undo' },
    { name: 'cmd_z', press: { key: 'z', code: 'KeyZ', metaKey: true }, expected: 'undo' },
    { name: 'ctrl_shift_z', press: { key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }, expected: 'redo' },
    { name: 'ctrl_z_russian_layout', press: { key: 'я', code: 'KeyZ', ctrlKey: true }, expected: 'undo' },
    { name: 'ctrl_z_while_typing', press: { key: 'z', code: 'KeyZ', ctrlKey: true }, typing: true, expected: null },
    { name: 'ctrl_s', press: { key: 's', code: 'KeyS', ctrlKey: true }, expected: 'save' },
    { name: 'ctrl_c', press: { key: 'c', code: 'KeyC', ctrlKey: true }, expected: 'copy' },
    { name: 'ctrl_u', press: { key: 'u', code: 'KeyU', ctrlKey: true }, expected: 'upload' },
    { name: 'letter_a', press: { key: 'a', code: 'KeyA' }, expected: 'tool:arrow' },
    { name: 'letter_b_russian_layout', press: { key: 'и', code: 'KeyB' }, expected: 'tool:blur' },
    { name: 'letter_v', press: { key: 'v', code: 'KeyV' }, expected: 'tool:select' },
    { name: 'shift_letter', press: { key: 'A', code: 'KeyA', shiftKey: true }, expected: null },
    { name: 'letter_while_typing', press: { key: 't', code: 'KeyT' }, typing: true, expected: null },
    { name: 'plain_z', press: { key: 'z', code: 'KeyZ' }, expected: null },
    { name: 'escape', press: { key: 'Escape', code: 'Escape' }, hasSelection: true, expected: null },
  ];

  it.each(rows)('$name', (row) => {
    const action = actionForKey(row.press, { typing: row.typing ?? false, hasSelection: row.hasSelection ?? false });
    expect(action?.id ?? null).toBe(row.expected);
  });

  it('runs each action on its target', () => {
    const done: string[] = [];
    const target: ActionTarget = {
      setTool: (type) => done.push(`tool ${type}`),
      undo: () => done.push('undo'),
      redo: () => done.push('redo'),
      deleteSelected: () => done.push('delete'),
      save: () => done.push('save'),
      copy: () => done.push('copy'),
      upload: () => done.push('upload'),
    };
    for (const id of ['tool:pen', 'undo', 'redo', 'delete', 'save', 'copy', 'upload']) {
      runAction(EDITOR_ACTIONS.find((a) => a.id === id)!, target);
    }
    expect(done).toEqual(['tool pen', 'undo', 'redo', 'delete', 'save', 'copy', 'upload']);
  });
});

describe('tooltips', () => {
  it.each([
    ['undo', 'pc', 'Отменить (Ctrl+Z)'],
    ['redo', 'pc', 'Повторить (Ctrl+Shift+Z)'],
    ['undo', 'mac', 'Отменить (⌘Z)'],
    ['redo', 'mac', 'Повторить (⇧⌘Z)'],
    ['save', 'pc', 'Сохранить (Ctrl+S)'],
    ['tool:rectangle', 'pc', 'Прямоугольник (R)'],
    ['tool:rectangle', 'mac', 'Прямоугольник (R)'],
  ] as const)('%s on %s: %s', (id, platform, title) => {
    expect(actionTitle(id, platform)).toBe(title);
  });
});
