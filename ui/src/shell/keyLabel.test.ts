import { describe, expect, it } from 'vitest';
import { keyLabel } from './keyLabel';

describe('key labels', () => {
  it.each([
    // name, stored accelerator, Linux and Windows, macOS
    ['region_default', 'CommandOrControl+Shift+4', 'Ctrl+Shift+4', '⇧⌘4'],
    ['stop_default', 'CommandOrControl+Shift+6', 'Ctrl+Shift+6', '⇧⌘6'],
    ['alt_letter', 'Alt+R', 'Alt+R', '⌥R'],
    ['every_modifier_mac_order', 'CommandOrControl+Alt+Shift+K', 'Ctrl+Alt+Shift+K', '⌥⇧⌘K'],
    ['control_apart_from_command', 'Control+Shift+A', 'Ctrl+Shift+A', '⌃⇧A'],
    ['lower_case_words_and_key', 'cmdorctrl+shift+k', 'Ctrl+Shift+K', '⇧⌘K'],
    ['super', 'Super+Space', 'Super+Space', '⌘Space'],
    ['plus_key', 'CommandOrControl++', 'Ctrl++', '⌘+'],
    ['key_word_as_written', 'CommandOrControl+F5', 'Ctrl+F5', '⌘F5'],
    ['named_key', 'Backspace', 'Backspace', '⌫'],
    ['modifiers_only', 'Shift', 'Shift', '⇧'],
    ['empty', '', '', ''],
  ])('%s', (_name, accelerator, pc, mac) => {
    expect(keyLabel(accelerator, 'pc')).toBe(pc);
    expect(keyLabel(accelerator, 'mac')).toBe(mac);
  });
});
