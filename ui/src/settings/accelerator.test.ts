import { describe, expect, it } from 'vitest';
import { acceleratorFromKey, namesAKey, type KeyPress } from './accelerator';

function press(key: string, held: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...held };
}

describe('acceleratorFromKey', () => {
  it.each([
    // name, press, accelerator
    ['ctrl_shift_letter', press('K', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+K'],
    ['cmd_counts_as_control', press('k', { metaKey: true }), 'CommandOrControl+K'],
    ['ctrl_and_cmd_once', press('k', { ctrlKey: true, metaKey: true }), 'CommandOrControl+K'],
    ['lower_case_upper_cased', press('a'), 'A'],
    ['all_modifiers_in_order', press('x', { shiftKey: true, altKey: true, ctrlKey: true }), 'CommandOrControl+Alt+Shift+X'],
    ['alt_shift_order', press('F', { shiftKey: true, altKey: true }), 'Alt+Shift+F'],
    ['blank_is_space', press(' '), 'Space'],
    ['ctrl_space', press(' ', { ctrlKey: true }), 'CommandOrControl+Space'],
    ['function_key', press('F5', { altKey: true }), 'Alt+F5'],
    ['named_key_upper_cased', press('ArrowUp', { ctrlKey: true }), 'CommandOrControl+ARROWUP'],
    ['tab_is_a_key', press('Tab'), 'TAB'],
    ['digit', press('4', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+4'],
    // With Shift the keyboard reports the shifted character; the physical key is what is stored,
    // since no shortcut can be registered on "$" or "?".
    ['shifted_digit_by_its_key', press('$', { ctrlKey: true, shiftKey: true, code: 'Digit4' }), 'CommandOrControl+Shift+4'],
    ['shifted_letter_by_its_key', press('K', { altKey: true, shiftKey: true, code: 'KeyK' }), 'Alt+Shift+K'],
    ['shifted_punctuation_by_its_key', press('?', { ctrlKey: true, shiftKey: true, code: 'Slash' }), 'CommandOrControl+Shift+SLASH'],
    ['other_layout_letter_by_its_key', press('л', { ctrlKey: true, code: 'KeyK' }), 'CommandOrControl+K'],
    ['shifted_character_without_code', press('$', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+$'],
    ['plus_key_named', press('+', { ctrlKey: true }), 'CommandOrControl+PLUS'],
    ['function_key_keeps_its_name', press('F5', { code: 'F5' }), 'F5'],
    // A modifier pressed alone is never a key part: only the held modifiers remain.
    ['lone_shift', press('Shift', { shiftKey: true }), 'Shift'],
    ['lone_control', press('Control', { ctrlKey: true }), 'CommandOrControl'],
    ['lone_alt', press('Alt', { altKey: true }), 'Alt'],
    ['lone_meta', press('Meta', { metaKey: true }), 'CommandOrControl'],
    ['shift_while_ctrl_held', press('Shift', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift'],
    ['modifier_name_any_case', press('shift'), ''],
    ['empty_key_name', press('', { altKey: true }), 'Alt'],
  ])('%s', (_name, keyPress, accelerator) => {
    expect(acceleratorFromKey(keyPress)).toBe(accelerator);
  });
});

describe('namesAKey', () => {
  it.each([
    ['Shift', false],
    ['CommandOrControl+Alt', false],
    ['CommandOrControl+Shift+4', true],
    ['Alt+PLUS', true],
    ['F5', true],
    ['Space', true],
    ['', false],
    ['CommandOrControl+', false],
  ])('%s: %s', (accelerator, names) => {
    expect(namesAKey(accelerator)).toBe(names);
  });
});
